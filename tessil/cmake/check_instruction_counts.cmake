# cmake -DVALGRIND=<valgrind> -DEXE=<test program> -DFILTER=<gtest filter> -DCOLLECT=<pattern>
#       -DEXPECT=same|differ -P check_instruction_counts.cmake
# Runs the filtered tests four times under callgrind, each time with TESSIL_CT_INPUT = 0..3 (the
# constant-time suites then take only that input set), counting the instructions executed inside
# the functions that match COLLECT. With EXPECT=same the four counts must be equal (no
# instruction count depends on a secret); with EXPECT=differ they must not all be equal (the
# planted leak that shows the check bites). Each process of a run (the executable's judge and the
# run it forks, test_support/judge.hpp) writes a profile of its own, and the run's count is their
# sum. The profiles go in a directory of their own in
# TMPDIR, removed at the end (the build tree may not be the test user's to write in).
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp "$ENV{TMPDIR}")
else()
  set(tmp "/tmp")
endif()
string(RANDOM LENGTH 16 name)
set(workdir "${tmp}/kiv-test-callgrind-${name}")
file(MAKE_DIRECTORY "${workdir}")
function(fail text)
  file(REMOVE_RECURSE "${workdir}")
  message(FATAL_ERROR "${text}")
endfunction()
set(counts "")
foreach(i RANGE 0 3)
  set(outfile "${workdir}/callgrind.${i}.%p.out")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "TESSIL_CT_INPUT=${i}"
            "${VALGRIND}" --tool=callgrind --quiet "--callgrind-out-file=${outfile}"
            "--toggle-collect=${COLLECT}" "${EXE}" "--gtest_filter=${FILTER}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    fail("run ${i} failed (${rc}):\n${output}")
  endif()
  if(NOT output MATCHES "PASSED")
    fail("run ${i} ran no test:\n${output}")
  endif()
  file(GLOB profiles "${workdir}/callgrind.${i}.*.out")
  if(NOT profiles)
    fail("run ${i} left no profile")
  endif()
  set(count 0)
  foreach(profile_file IN LISTS profiles)
    file(READ "${profile_file}" profile)
    if(profile MATCHES "\n(totals|summary): ([0-9]+)")
      math(EXPR count "${count} + ${CMAKE_MATCH_2}")
    else()
      fail("no instruction total in ${profile_file}")
    endif()
  endforeach()
  list(APPEND counts "${count}")
endforeach()
file(REMOVE_RECURSE "${workdir}")
list(GET counts 0 first)
if(first EQUAL 0)
  message(FATAL_ERROR "no instruction was counted inside ${COLLECT}")
endif()
list(REMOVE_DUPLICATES counts)
list(LENGTH counts distinct)
if(EXPECT STREQUAL "same" AND NOT distinct EQUAL 1)
  message(FATAL_ERROR "instruction counts depend on the input: ${counts}")
elseif(EXPECT STREQUAL "differ" AND distinct EQUAL 1)
  message(FATAL_ERROR "the planted leak was not seen: every run counted ${first}")
endif()
message(STATUS "instruction counts inside ${COLLECT}: ${counts}")
