# The ctest list of one test executable's gtest cases, written when ctest starts (each
# executable's include file, made by kiv_test_list below, calls kiv_write_test_list whenever the
# executable is newer than its list).
#
# Every case is a test of its own, run as `<exe> --gtest_filter=<case>
# --gtest_also_run_disabled_tests --kiv_skip_exit_code=<code>`, named "<prefix><case>"; its
# properties are the given LABELS (a list), TIMEOUT, ENVIRONMENT (a list) and WORKING_DIRECTORY,
# and SKIP_RETURN_CODE <code>. A case counts as skipped only when its process ended with that code,
# which the tests' main returns when every case it ran skipped and nothing else went wrong. No
# output is matched: a "[  SKIPPED ]" in the output of a process that then failed (a crash at its
# exit, a leak report, a parent printing its child's output) is a failure, as it should be.

# Called at configure time: registers <target>'s cases, listed when ctest starts.
function(kiv_test_list target)
  cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT;SKIP_EXIT_CODE" "LABELS;ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  string(JOIN "\n" text
    "set(_kiv_exe [==[$<TARGET_FILE:${target}>]==])"
    "set(_kiv_list [==[${list_file}]==])"
    "if(EXISTS \"\${_kiv_exe}\")"
    "  if(NOT EXISTS \"\${_kiv_list}\" OR \"\${_kiv_exe}\" IS_NEWER_THAN \"\${_kiv_list}\""
    "     OR [==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==] IS_NEWER_THAN \"\${_kiv_list}\")"
    "    include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])"
    "    kiv_write_test_list(\"\${_kiv_exe}\" \"\${_kiv_list}\" [==[${ARG_PREFIX}]==] [==[${ARG_LABELS}]==]"
    "      [==[${ARG_TIMEOUT}]==] [==[${ARG_ENVIRONMENT}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${ARG_SKIP_EXIT_CODE}]==])"
    "  endif()"
    "  include(\"\${_kiv_list}\")"
    "else()"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])"
    "endif()"
    "")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Called by ctest (script mode): lists the cases of <exe> and writes their tests to <list>.
function(kiv_write_test_list exe list prefix labels timeout environment workdir skip_code)
  execute_process(
    COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the cases of ${exe} failed (${result}):\n${output}${errors}")
  endif()
  # "Suite." lines, each followed by its "  Case" lines; a parameterised one carries a comment
  # ("Prefix/Suite.  # TypeParam = int", "  Case/0  # GetParam() = 4"), which is no part of its name.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suite "")
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*" "" name "${line}")
    if(name MATCHES "^  +([^ ].*)$")
      string(STRIP "${CMAKE_MATCH_1}" case)
      if(suite STREQUAL "")
        continue()
      endif()
      set(full "${suite}${case}")
      string(APPEND text
        "add_test([==[${prefix}${full}]==] [==[${exe}]==] [==[--gtest_filter=${full}]==]"
        " --gtest_also_run_disabled_tests [==[--kiv_skip_exit_code=${skip_code}]==])\n"
        "set_tests_properties([==[${prefix}${full}]==] PROPERTIES"
        " LABELS [==[${labels}]==] TIMEOUT [==[${timeout}]==] WORKING_DIRECTORY [==[${workdir}]==]"
        " SKIP_RETURN_CODE [==[${skip_code}]==]")
      if(NOT environment STREQUAL "")
        string(APPEND text " ENVIRONMENT [==[${environment}]==]")
      endif()
      if(full MATCHES "(^|[./])DISABLED_")
        string(APPEND text " DISABLED TRUE")
      endif()
      string(APPEND text ")\n")
    elseif(name MATCHES "^([^ ].*\\.) *$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # Written aside and moved into place, so a ctest started meanwhile reads a whole list.
  string(RANDOM LENGTH 8 tag)
  file(WRITE "${list}.${tag}.tmp" "${text}")
  file(RENAME "${list}.${tag}.tmp" "${list}")
endfunction()
