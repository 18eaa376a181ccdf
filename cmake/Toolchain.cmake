# Compiler launcher, linker and warning flags shared by every target.

find_program(KIV_CCACHE ccache)
if(KIV_CCACHE)
  # CCACHE_BASEDIR makes paths relative to the checkout, so a fresh clone hits the cache.
  set(_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "${KIV_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

find_program(KIV_LLD ld.lld)
if(KIV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Coroutine frames with lambdas trip this false positive in g++ 12.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  # g++ 12 reports impossible overlapping copies inside std::string concatenation when
  # optimising (a known false positive of -Wrestrict in that release).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  # At -O2 g++ 12 takes the inactive member of a std::expected moved into a std::unexpected
  # for uninitialised (a false positive of -Wmaybe-uninitialized with std::expected).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12's stable algorithms call std::get_temporary_buffer, deprecated in C++23, and
  # clang reports it at the instantiation in our code.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>)
endif()
if(KIV_WERROR)
  add_compile_options(-Werror)
endif()

set(KIV_SANITIZE "" CACHE STRING "Sanitizers: address,undefined or thread")
if(KIV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage marks in every library, not only in the fuzz target's own file, so that the fuzzer
  # sees which paths of the code under test an input reaches.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(KIV_SANITIZE)
  add_compile_options(-fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KIV_SANITIZE})
  # What the sanitizers are told to leave alone, built into every executable (kiv_sanitizer_defaults).
  if(KIV_SANITIZE MATCHES "thread")
    set(KIV_SANITIZER_SOURCES "${CMAKE_SOURCE_DIR}/cmake/tsan_suppressions.cpp")
  elseif(KIV_SANITIZE MATCHES "address")
    set(KIV_SANITIZER_SOURCES "${CMAKE_SOURCE_DIR}/cmake/asan_suppressions.cpp")
    set(KIV_SANITIZER_DEFINITIONS "KIV_UBSAN_SUPPRESSIONS=\"${CMAKE_SOURCE_DIR}/cmake/ubsan_suppressions.txt\"")
  endif()
  if(KIV_SANITIZE MATCHES "thread")
    # ThreadSanitizer does not model fences. Asio's handler fences are redundant with the
    # scheduler's own locking and are left out; the fence in its reference counts stays, and
    # g++'s warning about it is silenced.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-tsan>)
    endif()
  endif()
endif()

# Adds the sanitizer suppressions of this build to an executable (nothing in unsanitized builds).
function(kiv_sanitizer_defaults target)
  if(KIV_SANITIZER_SOURCES)
    target_sources(${target} PRIVATE ${KIV_SANITIZER_SOURCES})
    target_compile_definitions(${target} PRIVATE ${KIV_SANITIZER_DEFINITIONS})
  endif()
endfunction()
