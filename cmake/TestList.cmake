# The ctest tests of one test executable's gtest cases, added when ctest starts: each
# executable's include file, made by kiv_test_list below, calls kiv_add_listed_tests.
#
# Every case is a test of its own, run as `<exe> --gtest_filter=<case>
# --gtest_also_run_disabled_tests --kiv_skip_exit_code=<code>`, named "<prefix><case>"; its
# properties are the given LABELS (a list), TIMEOUT, ENVIRONMENT (a list) and WORKING_DIRECTORY,
# and SKIP_RETURN_CODE <code>. A case counts as skipped only when its process ended with that code,
# which the tests' main returns when every case it ran skipped and nothing else went wrong. No
# output is matched: a "[  SKIPPED ]" in the output of a process that then failed (a crash at its
# exit, a leak report, a parent printing its child's output) is a failure, as it should be.
#
# The names of the cases are read from the executable (`--gtest_list_tests`, with none of the
# caller's GTEST_* variables, so nothing narrows them) and kept in a list file beside it, which is
# only a cache: one case per line, then, written last, a line with their count and the stamp of
# the executable they were read from (its device, inode, size, modification and change times) and
# of this file. The list is used only while it is whole and both stamps are the same: an
# executable that was linked again, replaced by another (even one with an older time) or changed
# while it was being listed is listed again, and so is a list that is missing, cannot be read,
# or is cut short or damaged in any way. Where the list cannot be kept (a build directory the
# user cannot write), the cases read are this run's, and one line says so. The properties are not kept in the list: they are the include
# file's, so a change of a component's TEST_ENV or TEST_TIMEOUT reaches its tests at the next
# start. An executable whose listing fails or gives no case is an error that names it, and stops
# ctest; one that is not built is a placeholder test with its labels, which fails naming it.

# Called at configure time: registers <target>'s cases, listed when ctest starts.
function(kiv_test_list target)
  cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT;SKIP_EXIT_CODE" "LABELS;ENVIRONMENT" ${ARGN})
  find_program(KIV_STAT_PROGRAM stat REQUIRED)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.list")
  string(JOIN "\n" text
    "set(_kiv_exe [==[$<TARGET_FILE:${target}>]==])"
    "include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])"
    "if(EXISTS \"\${_kiv_exe}\")"
    "  kiv_add_listed_tests(\"\${_kiv_exe}\" [==[${list_file}]==] [==[${ARG_PREFIX}]==] [==[${ARG_LABELS}]==]"
    "    [==[${ARG_TIMEOUT}]==] [==[${ARG_ENVIRONMENT}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${ARG_SKIP_EXIT_CODE}]==]"
    "    [==[${CMAKE_COMMAND}]==] [==[${KIV_STAT_PROGRAM}]==])"
    "else()"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${CMAKE_COMMAND}]==] \"-DKIV_NOT_BUILT=\${_kiv_exe}\""
    "    -P [==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])"
    "  set_tests_properties([==[${target}_NOT_BUILT]==] PROPERTIES LABELS [==[${ARG_LABELS}]==])"
    "endif()"
    "")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The stamp of the file `path` (its device, inode, size, and modification and change times to
# the nanosecond), in `out`: another file put in its place, or the same one written again, has
# another, whatever its times say.
function(_kiv_file_stamp path stat_program out)
  execute_process(
    COMMAND "${stat_program}" -L -c "%d:%i:%s:%.9Y:%.9Z" -- "${path}"
    OUTPUT_VARIABLE stamp
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot read the stamp of this file (${result}):\n  ${path}\n${errors}")
  endif()
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

# The names of the cases of <exe>, in `out` ("Suite.Case", as a list), listed in `workdir` with
# none of the caller's GTEST_* variables (nor TESTBRIDGE_TEST_ONLY, gtest's other name for a
# filter), so that the list is the executable's whole one.
function(_kiv_list_cases exe workdir cmake out)
  execute_process(COMMAND "${cmake}" -E environment OUTPUT_VARIABLE environment)
  string(REPLACE ";" "\\;" environment "${environment}")
  string(REPLACE "\n" ";" environment "${environment}")
  set(unset "")
  foreach(entry IN LISTS environment)
    if(entry MATCHES "^(GTEST_[^=]*|TESTBRIDGE_TEST_ONLY)=")
      list(APPEND unset "--unset=${CMAKE_MATCH_1}")
    endif()
  endforeach()
  execute_process(
    COMMAND "${cmake}" -E env ${unset} -- "${exe}" --gtest_list_tests --gtest_filter=*
    WORKING_DIRECTORY "${workdir}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the cases of this test executable failed (${result}):\n  ${exe}\n${output}${errors}")
  endif()
  # "Suite." lines, each followed by its "  Case" lines; a parameterised one carries a comment
  # ("Prefix/Suite.  # TypeParam = int", "  Case/0  # GetParam() = 4"), which is no part of its name.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suite "")
  set(cases "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*" "" name "${line}")
    if(name MATCHES "^  +([^ ].*)$")
      string(STRIP "${CMAKE_MATCH_1}" case)
      if(NOT suite STREQUAL "")
        list(APPEND cases "${suite}${case}")
      endif()
    elseif(name MATCHES "^([^ ].*\\.) *$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(cases STREQUAL "")
    message(FATAL_ERROR "listing the cases of this test executable gave no case:\n  ${exe}\n${output}${errors}")
  endif()
  set(${out} "${cases}" PARENT_SCOPE)
endfunction()

# The cases kept in the list file `list` for the stamp `want`, in `out`; `found` says whether it
# holds them: false for a list that is missing, unreadable, cut short, damaged, or another stamp's.
# It is read here, with no program started: if(EXISTS) is false for a file this user cannot read,
# which file(READ) would stop ctest on.
function(_kiv_read_list list want out found)
  set(${found} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${list}" OR IS_DIRECTORY "${list}")
    return()
  endif()
  file(READ "${list}" text)
  # None of these is ever in a list written here, and each would change what the lines below make
  # of one.
  if(text MATCHES "[][;\\\"$\r\t]")
    return()
  endif()
  if(NOT text MATCHES "^(([^ \n]+\n)+)kiv-cases ([0-9]+) ([^\n]+)\n$")
    return()
  endif()
  set(body "${CMAKE_MATCH_1}")
  set(count "${CMAKE_MATCH_3}")
  if(NOT CMAKE_MATCH_4 STREQUAL want)
    return()
  endif()
  string(REGEX REPLACE "\n$" "" body "${body}")
  string(REPLACE "\n" ";" cases "${body}")
  list(LENGTH cases n)
  if(NOT n EQUAL count)
    return()
  endif()
  set(${out} "${cases}" PARENT_SCOPE)
  set(${found} TRUE PARENT_SCOPE)
endfunction()

# Keeps `cases`, read from <exe> with the stamp `stamp`, in the list file `list`: written aside
# and moved into place, so that a ctest started meanwhile reads a whole list or none. Where the
# directory cannot be written, nothing is left there and one line says so.
function(_kiv_keep_list exe list cmake cases stamp)
  list(LENGTH cases n)
  string(REPLACE ";" "\n" body "${cases}")
  string(RANDOM LENGTH 8 tag)
  set(tmp "${list}.${tag}.tmp")
  get_filename_component(dir "${list}" DIRECTORY)
  execute_process(COMMAND "${cmake}" -E touch "${tmp}" RESULT_VARIABLE touched OUTPUT_QUIET ERROR_QUIET)
  if(touched EQUAL 0)
    file(WRITE "${tmp}" "${body}\nkiv-cases ${n} ${stamp}\n")
    file(RENAME "${tmp}" "${list}" RESULT renamed)
    if(renamed EQUAL 0)
      return()
    endif()
    file(REMOVE "${tmp}")
  endif()
  message(NOTICE "ctest: the list of cases of ${exe} cannot be kept in ${dir} (not writable here): it was read for this run only")
endfunction()

# Called by ctest (script mode): adds a test for every case of <exe>, listed again unless <list>
# holds the whole list of this very executable.
function(kiv_add_listed_tests exe list prefix labels timeout environment workdir skip_code cmake stat_program)
  file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" format)
  _kiv_file_stamp("${exe}" "${stat_program}" stamp)
  _kiv_read_list("${list}" "${stamp} ${format}" _kiv_listed_cases found)
  if(NOT found)
    # A link that lands while the cases are read changes the stamp: then they are read again.
    foreach(attempt RANGE 1 3)
      _kiv_list_cases("${exe}" "${workdir}" "${cmake}" cases)
      _kiv_file_stamp("${exe}" "${stat_program}" after)
      if(after STREQUAL stamp)
        break()
      endif()
      if(attempt EQUAL 3)
        message(FATAL_ERROR "this test executable changed each time its cases were listed (run ctest once it is built):\n  ${exe}")
      endif()
      set(stamp "${after}")
    endforeach()
    set(_kiv_listed_cases "${cases}")
    _kiv_keep_list("${exe}" "${list}" "${cmake}" "${cases}" "${stamp} ${format}")
  endif()
  foreach(case IN LISTS _kiv_listed_cases)
    set(name "${prefix}${case}")
    add_test("${name}" "${exe}" "--gtest_filter=${case}" --gtest_also_run_disabled_tests
      "--kiv_skip_exit_code=${skip_code}")
    set(disabled "")
    if(case MATCHES "(^|[./])DISABLED_")
      set(disabled DISABLED TRUE)
    endif()
    # The environment, a list, goes as one quoted value.
    if(environment STREQUAL "")
      set_tests_properties("${name}" PROPERTIES LABELS "${labels}" TIMEOUT "${timeout}"
        WORKING_DIRECTORY "${workdir}" SKIP_RETURN_CODE "${skip_code}" ${disabled})
    else()
      set_tests_properties("${name}" PROPERTIES LABELS "${labels}" TIMEOUT "${timeout}"
        WORKING_DIRECTORY "${workdir}" SKIP_RETURN_CODE "${skip_code}" ENVIRONMENT "${environment}" ${disabled})
    endif()
  endforeach()
endfunction()

# Run as the test of an executable that is not built (cmake -DKIV_NOT_BUILT=<exe> -P this file).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED KIV_NOT_BUILT)
  message(FATAL_ERROR "this test executable is not built (build it before running its tests):\n  ${KIV_NOT_BUILT}")
endif()
