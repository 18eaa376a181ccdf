// Built into every test executable of ThreadSanitizer builds (see cmake/Component.cmake).

extern "C" const char* __tsan_default_suppressions() {
  // Asio's type-erased executors free their shared target after a release fetch_sub and an
  // acquire fence; ThreadSanitizer does not model fences and reports the delete as a race.
  return "race:boost::asio::execution::detail::shared_target_executor\n";
}
