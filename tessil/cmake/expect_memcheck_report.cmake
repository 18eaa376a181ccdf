# cmake -DVALGRIND=<valgrind> -DEXE=<test program> -DFILTER=<gtest filter> -DEXPECT_TEXT=<text>
#       -P expect_memcheck_report.cmake
# Runs the filtered tests under memcheck and requires a report containing EXPECT_TEXT: the
# check that the constant-time memcheck entry does see a planted secret branch or load.
execute_process(
  COMMAND "${VALGRIND}" --tool=memcheck --error-exitcode=99 "${EXE}" "--gtest_filter=${FILTER}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 99)
  message(FATAL_ERROR "memcheck reported nothing (exit ${rc}) for ${FILTER}:\n${output}")
endif()
string(FIND "${output}" "${EXPECT_TEXT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "memcheck's report lacks \"${EXPECT_TEXT}\":\n${output}")
endif()
message(STATUS "memcheck reported the planted leak of ${FILTER}")
