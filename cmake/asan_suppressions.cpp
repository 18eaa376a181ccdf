// Built into every executable of AddressSanitizer (and UndefinedBehaviorSanitizer) builds (see kiv_sanitizer_defaults in
// cmake/Toolchain.cmake): the test executables and tavi-desktop, which the tests run.
//
// Only allocations that the system libraries make once per process and keep until exit are
// listed, each with the reason LeakSanitizer reports it. The libraries are built without frame
// pointers, so a report's stack usually ends in the library that allocated: the entries name
// that library. Our own code is never listed here; a leak of ours is fixed.

extern "C" const char* __lsan_default_suppressions() {
  return
      // fontconfig: pango's and cairo's process-wide font caches hold the patterns they matched.
      // A pattern refers to its elements and values through encoded self-relative offsets, which
      // LeakSanitizer cannot follow, so everything behind a cached pattern looks unreachable.
      "leak:libfontconfig.so.1\n"
      // WebKit's JavaScript engine: the atom strings and the structures of each global object
      // are referenced from its garbage-collected heap, which it maps itself and LeakSanitizer
      // does not scan; they live until the engine's process-wide VM goes, at exit.
      "leak:libjavascriptcoregtk-4.1.so.0\n";
}

// UndefinedBehaviorSanitizer reads its suppressions only from a file: cmake/ubsan_suppressions.txt.
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:suppressions=" KIV_UBSAN_SUPPRESSIONS;
}
