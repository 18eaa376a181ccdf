# cmake -DVALGRIND=<valgrind> -DEXE=<test program> -DFILTER=<gtest filter> -DCOLLECT=<pattern>
#       -DWORKDIR=<dir> -DEXPECT=same|differ -P check_instruction_counts.cmake
# Runs the filtered tests four times under callgrind, each time with TESSIL_CT_INPUT = 0..3 (the
# constant-time suites then take only that input set), counting the instructions executed inside
# the functions that match COLLECT. With EXPECT=same the four counts must be equal (no
# instruction count depends on a secret); with EXPECT=differ they must not all be equal (the
# planted leak that shows the check bites).
set(counts "")
file(MAKE_DIRECTORY "${WORKDIR}")
foreach(i RANGE 0 3)
  set(outfile "${WORKDIR}/callgrind.${i}.out")
  file(REMOVE "${outfile}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "TESSIL_CT_INPUT=${i}"
            "${VALGRIND}" --tool=callgrind --quiet "--callgrind-out-file=${outfile}"
            "--toggle-collect=${COLLECT}" "${EXE}" "--gtest_filter=${FILTER}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${i} failed (${rc}):\n${output}")
  endif()
  if(NOT output MATCHES "PASSED")
    message(FATAL_ERROR "run ${i} ran no test:\n${output}")
  endif()
  file(READ "${outfile}" profile)
  if(profile MATCHES "\n(totals|summary): ([0-9]+)")
    list(APPEND counts "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "no instruction total in ${outfile}")
  endif()
endforeach()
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
