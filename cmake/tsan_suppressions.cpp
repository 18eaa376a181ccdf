// Built into every test executable of ThreadSanitizer builds (see cmake/Component.cmake).
//
// Only races inside system libraries are listed, each with the reason; a race in our code is fixed.

extern "C" const char* __tsan_default_suppressions() {
  return
      // Asio's type-erased executors free their shared target after a release fetch_sub and an
      // acquire fence; ThreadSanitizer does not model fences and reports the delete as a race.
      "race:boost::asio::execution::detail::shared_target_executor\n"
      // GLib, GObject and GIO hand their own objects between their threads (the GDBus worker,
      // the thread pool, main contexts) under GMutex and GCond, which GLib builds on raw futexes:
      // the sanitizer cannot see those locks, and the libraries are not instrumented, so every
      // libc call they make on such an object (memcpy, free, sendmsg, ...) looks racy. These
      // entries ignore the libc calls made from inside those libraries; our own code's accesses
      // and locks, also on GLib's threads, stay checked. A lock must be ignored on both sides:
      // GLib's lock functions end in a tail call to pthread, so the sanitizer sees a GLib lock
      // taken or released from the library that called GLib. The GLib-based libraries that take
      // GLib's locks (GdkPixbuf, GDK, GTK, ATK, Pango) are listed with it for that reason; our
      // code calls none of GLib's lock functions.
      "called_from_lib:libglib-2.0.so.0\n"
      "called_from_lib:libgobject-2.0.so.0\n"
      "called_from_lib:libgio-2.0.so.0\n"
      "called_from_lib:libgdk_pixbuf-2.0.so.0\n"
      "called_from_lib:libgdk-3.so.0\n"
      "called_from_lib:libgtk-3.so.0\n"
      "called_from_lib:libatk-1.0.so.0\n"
      "called_from_lib:libpango-1.0.so.0\n"
      // An exception_ptr's reference count lives in libstdc++, which is not instrumented: when a
      // worker drops the last reference after another thread caught and read the exception
      // (block_on's future), the free looks unordered with that read.
      "race:std::__exception_ptr::exception_ptr::_M_release\n"
      // OpenSSL's exit handler destroys its global locks while the runtime's worker threads,
      // which live as long as the process and are not joined, last took them (freeing a TLS
      // configuration): both accesses are OpenSSL's own, with no ordering at exit.
      "race:CRYPTO_THREAD_lock_free\n";
}
