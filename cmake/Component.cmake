# kiv_component(<name>
#   [DEPS <targets>...]          public link dependencies (other components, deps::x)
#   [PRIVATE_DEPS <targets>...]  private link dependencies
#   [TEST_DEPS <targets>...]     extra dependencies of the test executables
#   [EXCLUDE <regex>...]         sources to leave out of the library (matched on the path)
#   [TEST_ENV <VAR=value>...]    environment of the component's tests
#   [TEST_TIMEOUT <seconds>]
#   [NO_UNITY <regex>...]        sources always compiled on their own (matched on the path)
#   [LIBRARY_NO_UNITY]           every library source compiled on its own (its tests batched)
#   [UNITY_USING <namespace>...]) using-directives of these namespaces shared within batches
#
# One library target per component. Sources are every *.cpp / *.c under the component's
# folder except tests (*_test.cpp, *_gui_test.cpp), fuzz targets (*_fuzz.cpp) and testdata/.
# The group folder (common/, desktop/, sdk/, ...) is the include root, so headers are included
# as "kiv_settings/settings.hpp".
#
# Tests: *_test.cpp files form <name>_test, labelled <name>; *_gui_test.cpp files form
# <name>_gui_test, labelled <name> and gui (they need a display: `make test` runs them under
# xvfb-run). Each test executable gets KIV_TESTDATA_DIR (the component's testdata/ folder),
# KIV_SOURCE_DIR and KIV_BINARY_DIR as compile definitions.
# Fuzz targets (*_fuzz.cpp) are built only with KIV_FUZZ=ON under clang.
#
# Batches (KIV_UNITY, on by default): the library's sources, and each test executable's, are
# compiled up to KIV_UNITY_BATCH at a time, each batch one generated source that includes them in
# path order, so the headers they share are read and their templates instantiated once per batch
# instead of once per file. The generated source names each file from its include root, not by
# absolute path, so its text (and with CCACHE_BASEDIR its cache entry) is the same in every
# checkout. A source with compile properties of its own and one matching NO_UNITY (on the path
# within the component) is compiled alone.
# Sources of one batch share one translation unit: two of them must not define the same name in
# the same namespace (their anonymous namespaces are one), which the compiler reports as a
# redefinition in the batch; rename one. A source that leaves names behind for the sources after
# it (a using-directive outside every named namespace, a macro it does not #undef) is put last in
# its batch, at most one per batch; sources whose using-directives name only UNITY_USING
# namespaces are batched among themselves instead (a clash among them is a compile error, as in
# any batch).
# -DKIV_UNITY=OFF compiles every source alone.

option(KIV_UNITY "Compile the sources of each target in batches" ON)
set(KIV_UNITY_BATCH 8 CACHE STRING "Sources per batch (KIV_UNITY)")

function(kiv_component name)
  cmake_parse_arguments(ARG "LIBRARY_NO_UNITY" "TEST_TIMEOUT" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;TEST_ENV;NO_UNITY;UNITY_USING" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(group_dir "${dir}" DIRECTORY)

  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  # A sub-folder with a CMakeLists.txt of its own is another component: its sources are its own.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(nested_dirs "")
  foreach(list_file IN LISTS nested_lists)
    get_filename_component(nested_dir "${list_file}" DIRECTORY)
    list(APPEND nested_dirs "${nested_dir}/")
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  set(gui_test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel "${dir}" "${src}")
    set(nested FALSE)
    foreach(nested_dir IN LISTS nested_dirs)
      string(FIND "${src}" "${nested_dir}" at)
      if(at EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(nested)
      continue()
    endif()
    if(rel MATCHES "^testdata/" OR rel MATCHES "/testdata/")
      continue()
    elseif(rel MATCHES "_gui_test\\.cpp$")
      list(APPEND gui_test_sources "${src}")
    elseif(rel MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    elseif(rel MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources "${src}")
    else()
      set(skip FALSE)
      foreach(pattern IN LISTS ARG_EXCLUDE)
        if(rel MATCHES "${pattern}")
          set(skip TRUE)
        endif()
      endforeach()
      if(NOT skip)
        list(APPEND lib_sources "${src}")
      endif()
    endif()
  endforeach()

  if(lib_sources)
    add_library(${name} STATIC)
    set(lib_no_unity "${ARG_NO_UNITY}")
    if(ARG_LIBRARY_NO_UNITY)
      set(lib_no_unity ".*")
    endif()
    _kiv_batch_sources(${name} "${group_dir}" "${lib_sources}" "${lib_no_unity}" "${ARG_UNITY_USING}")
    target_include_directories(${name} PUBLIC "${group_dir}" "${CMAKE_BINARY_DIR}/gen")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${group_dir}" "${CMAKE_BINARY_DIR}/gen")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(NOT KIV_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TEST_TIMEOUT)
    set(ARG_TEST_TIMEOUT 120)
  endif()
  # The sanitizer builds run several times slower. ctest's --timeout only applies to tests without
  # a TIMEOUT of their own, so the figure (the Makefile's SANITIZER_TEST_TIMEOUT) is set here.
  if(KIV_SANITIZE AND ARG_TEST_TIMEOUT LESS 900)
    set(ARG_TEST_TIMEOUT 900)
  endif()
  if(test_sources)
    _kiv_test_executable(${name} ${name}_test "${name}" "${test_sources}"
      "${ARG_TEST_DEPS}" "${ARG_TEST_ENV}" ${ARG_TEST_TIMEOUT})
    _kiv_batch_sources(${name}_test "${group_dir}" "${test_sources}" "${ARG_NO_UNITY}" "${ARG_UNITY_USING}")
  endif()
  if(gui_test_sources)
    _kiv_test_executable(${name} ${name}_gui_test "${name};gui" "${gui_test_sources}"
      "${ARG_TEST_DEPS}" "${ARG_TEST_ENV}" ${ARG_TEST_TIMEOUT})
    _kiv_batch_sources(${name}_gui_test "${group_dir}" "${gui_test_sources}" "${ARG_NO_UNITY}" "${ARG_UNITY_USING}")
  endif()
  if(KIV_FUZZ AND fuzz_sources AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(stem "${src}" NAME_WE)
      add_executable(${stem} "${src}")
      target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${stem} PRIVATE ${name} ${ARG_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# Gives <target> its <sources>, in batches when KIV_UNITY is on. The batches are made once the
# directory's CMakeLists.txt has been read, when the properties set on single sources are known.
function(_kiv_batch_sources target root sources no_unity shared_usings)
  if(NOT KIV_UNITY)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    KIV_UNITY_ROOT "${root}" KIV_UNITY_SOURCES "${sources}" KIV_UNITY_EXCLUDE "${no_unity}" KIV_UNITY_USING "${shared_usings}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kiv_make_batches [[${target}]])")
endfunction()

# What a source declares that constrains its batch: <leaves_out> is "last" when it leaves names
# behind for the sources after it (a using-directive outside every named namespace, a macro it
# does not #undef), "using" when all it leaves behind is using-directives of <shared_usings>
# (such sources are batched among themselves: the component vouches that the names they bring
# in clash with none of its sources) and "alone" when it sets a macro around one of its includes
# for that header alone (#pragma push_macro: in a batch the header may have been read before),
# and <target_out> names the namespace of its file-scope `log_target` (the house's per-file log
# target) when it has one. Namespaces are followed by the house layout:
# "namespace x {" and "}  // namespace x" at the start of their lines.
function(_kiv_scan_source src shared_usings leaves_out target_out)
  file(STRINGS "${src}" lines
    REGEX "^(namespace|}.*// namespace|using namespace |#define |#undef |#pragma (push|pop)_macro|(inline )?(static )?constexpr std::string_view log_target )")
  set(stack "")
  set(leaves "")
  set(defined "")
  set(usings "")
  set(log_namespace "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^namespace[^=]*{.*}")
      # opened and closed on one line (declarations of another library's names)
    elseif(line MATCHES "^namespace *{")
      list(APPEND stack "-")
    elseif(line MATCHES "^namespace ([^ =]+) *{")
      list(APPEND stack "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^}.*// namespace")
      if(stack)
        list(POP_BACK stack)
      endif()
    elseif(line MATCHES "^using namespace " AND NOT line MATCHES "literals")
      string(REGEX REPLACE "^using namespace ([A-Za-z0-9_:]+).*" "\\1" used "${line}")
      set(named "${stack}")
      list(REMOVE_ITEM named "-")
      if(NOT named AND used IN_LIST shared_usings)
        list(APPEND usings "${used}")
      elseif(NOT named AND NOT leaves)
        set(leaves last)
      endif()
    elseif(line MATCHES "^#define ([A-Za-z0-9_]+)")
      list(APPEND defined "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^#undef ([A-Za-z0-9_]+)")
      list(REMOVE_ITEM defined "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^#pragma push_macro")
      set(leaves alone)
    elseif(line MATCHES "^#pragma pop_macro\\(\"([A-Za-z0-9_]+)\"\\)")
      list(REMOVE_ITEM defined "${CMAKE_MATCH_1}")
    elseif(line MATCHES "log_target")
      set(named "${stack}")
      list(REMOVE_ITEM named "-")
      string(JOIN "::" log_namespace ${named})
      set(log_namespace "ns:${log_namespace}")
    endif()
  endforeach()
  if(NOT leaves AND defined)
    set(leaves last)
  elseif(NOT leaves AND usings)
    set(leaves using)
  endif()
  set(${leaves_out} ${leaves} PARENT_SCOPE)
  set(${target_out} "${log_namespace}" PARENT_SCOPE)
endfunction()

# Writes <file> with <text> unless it holds that already, so a new configure rebuilds nothing.
function(_kiv_write_if_changed file text)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()

# Cuts <plain> and <leaving> (of _kiv_make_batches) into batches of as even a size up to
# KIV_UNITY_BATCH as their count allows, filled in path order with the sources that fit (no two
# log targets of one namespace), each closed by at most one source that leaves names behind; adds
# to <generated>, <batched> and <alone> there. A source left without a partner is compiled alone.
macro(_kiv_fill_batches)
  list(LENGTH plain plain_count)
  list(LENGTH leaving leaving_count)
  math(EXPR count "${plain_count} + ${leaving_count}")
  if(count GREATER 0)
    math(EXPR batches "(${count} + ${KIV_UNITY_BATCH} - 1) / ${KIV_UNITY_BATCH}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  endif()
  while(plain OR leaving)
    set(members "")
    set(keys "")
    set(rest "")
    foreach(item IN LISTS plain)
      list(LENGTH members taken)
      string(REGEX REPLACE "\\|.*" "" key "${item}")
      math(EXPR room "${size} - 1")
      if(NOT leaving)
        set(room ${size})
      endif()
      if(taken LESS room AND (key STREQUAL "" OR NOT key IN_LIST keys))
        list(APPEND members "${item}")
        list(APPEND keys "${key}")
      else()
        list(APPEND rest "${item}")
      endif()
    endforeach()
    set(plain "${rest}")
    set(rest "")
    set(closed FALSE)
    foreach(item IN LISTS leaving)
      string(REGEX REPLACE "\\|.*" "" key "${item}")
      if(NOT closed AND (key STREQUAL "" OR NOT key IN_LIST keys))
        list(APPEND members "${item}")
        set(closed TRUE)
      else()
        list(APPEND rest "${item}")
      endif()
    endforeach()
    set(leaving "${rest}")
    list(TRANSFORM members REPLACE "^[^|]*\\|" "")
    list(LENGTH members taken)
    if(taken LESS 2)
      list(APPEND alone ${members})
      continue()
    endif()
    set(text "// Generated by cmake/Component.cmake: sources of ${target} compiled as one.\n")
    foreach(src IN LISTS members)
      file(RELATIVE_PATH rel "${root}" "${src}")
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    _kiv_write_if_changed("${dir}/${b}.cpp" "${text}")
    list(APPEND generated "${dir}/${b}.cpp")
    list(APPEND batched ${members})
    math(EXPR b "${b} + 1")
  endwhile()
endmacro()

function(_kiv_make_batches target)
  get_target_property(root ${target} KIV_UNITY_ROOT)
  get_target_property(sources ${target} KIV_UNITY_SOURCES)
  get_target_property(no_unity ${target} KIV_UNITY_EXCLUDE)
  get_target_property(shared_usings ${target} KIV_UNITY_USING)
  # Each candidate as "<log_target namespace>|<path>", the plain ones and those that go last.
  set(alone "")
  set(plain "")
  set(leaving "")
  set(using "")
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${src}")
    set(own FALSE)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value "${src}" ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    foreach(pattern IN LISTS no_unity)
      if(rel MATCHES "${pattern}")
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      list(APPEND alone "${src}")
      continue()
    endif()
    _kiv_scan_source("${src}" "${shared_usings}" leaves log_namespace)
    if(leaves STREQUAL "alone")
      list(APPEND alone "${src}")
    elseif(leaves STREQUAL "last")
      list(APPEND leaving "${log_namespace}|${src}")
    elseif(leaves STREQUAL "using")
      list(APPEND using "${log_namespace}|${src}")
    else()
      list(APPEND plain "${log_namespace}|${src}")
    endif()
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.batches")
  set(generated "")
  set(batched "")
  set(b 0)
  _kiv_fill_batches()
  set(plain "${using}")
  set(leaving "")
  _kiv_fill_batches()
  # g++ takes an included source for a header and warns of every coroutine frame that holds a
  # type of its anonymous namespace, as if two sources could define that frame differently. With
  # more to inline in one unit, g++ 12 also takes the boxed error of a std::expected destroyed
  # unused for a pointer to the stack (a false -Wfree-nonheap-object).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND generated)
    set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage;-Wno-free-nonheap-object")
  endif()
  # The batched sources stay in the target (shown by IDEs) but are compiled through their batch.
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  target_sources(${target} PRIVATE ${generated} ${batched} ${alone})
endfunction()

function(_kiv_test_executable component target labels sources test_deps test_env timeout)
  add_executable(${target})
  kiv_sanitizer_defaults(${target})
  target_link_libraries(${target} PRIVATE ${component} test_support ${test_deps}
    test_support_main GTest::gmock GTest::gtest)
  target_compile_definitions(${target} PRIVATE
    "KIV_TESTDATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/testdata\""
    "KIV_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\""
    "KIV_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"")
  # Each case is a test of its own, listed when ctest starts (cmake/TestList.cmake), skipped
  # only when its process ended with the skip exit code.
  kiv_test_list(${target} PREFIX "${component}." LABELS ${labels} TIMEOUT ${timeout}
    ENVIRONMENT ${test_env} SKIP_EXIT_CODE 77)
endfunction()
