# kiv_component(<name>
#   [DEPS <targets>...]          public link dependencies (other components, deps::x)
#   [PRIVATE_DEPS <targets>...]  private link dependencies
#   [TEST_DEPS <targets>...]     extra dependencies of the test executables
#   [EXCLUDE <regex>...]         sources to leave out of the library (matched on the path)
#   [TEST_ENV <VAR=value>...]    environment of the component's tests
#   [TEST_TIMEOUT <seconds>])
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

function(kiv_component name)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;TEST_ENV" ${ARGN})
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
    add_library(${name} STATIC ${lib_sources})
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
  endif()
  if(gui_test_sources)
    _kiv_test_executable(${name} ${name}_gui_test "${name};gui" "${gui_test_sources}"
      "${ARG_TEST_DEPS}" "${ARG_TEST_ENV}" ${ARG_TEST_TIMEOUT})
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

function(_kiv_test_executable component target labels sources test_deps test_env timeout)
  add_executable(${target} ${sources})
  kiv_sanitizer_defaults(${target})
  target_link_libraries(${target} PRIVATE ${component} test_support ${test_deps}
    test_support_main GTest::gmock GTest::gtest)
  target_compile_definitions(${target} PRIVATE
    "KIV_TESTDATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/testdata\""
    "KIV_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\""
    "KIV_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"")
  list(GET labels 0 first_label)
  gtest_discover_tests(${target}
    TEST_PREFIX "${component}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${first_label}" TIMEOUT ${timeout} ENVIRONMENT "${test_env}")
  # gtest_discover_tests cannot pass a list as one property value ("a;gui" becomes LABELS "a"
  # and a stray property "gui"), so a second include, run after the discovery's own, gives the
  # discovered tests their whole label list.
  list(LENGTH labels label_count)
  if(label_count GREATER 1)
    set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    # The list exists only once the executable is built; without it the executable's tests are
    # the discovery's NOT_BUILT placeholder, and ctest -L of another component still runs.
    file(WRITE "${label_file}"
      "if(EXISTS [==[${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake]==])\n"
      "  file(STRINGS [==[${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake]==] _kiv_lines REGEX \"^add_test\")\n"
      "  foreach(_kiv_line IN LISTS _kiv_lines)\n"
      "    if(_kiv_line MATCHES \"^add_test\\\\(\\\\[=\\\\[([^]]+)\\\\]=\\\\]\")\n"
      "      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES LABELS \"${labels}\")\n"
      "    endif()\n"
      "  endforeach()\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  endif()
endfunction()
