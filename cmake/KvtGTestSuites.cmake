# kvt_gtest_suites(TARGET [PER_CASE] [TEST_PREFIX PREFIX] [PROPERTIES NAME VALUE...])
# One ctest test per GoogleTest suite of the test program TARGET, named PREFIX<suite>
# and running the suite's cases in one process (--gtest_filter=<suite>.*): a program
# started once per case spent more of the run starting processes under the sanitizers
# than in many of its cases. The suites are listed when ctest starts (the program run
# with --gtest_list_tests, again only after it was built anew), as the tests named by
# TARGET's include file "<TARGET>[1]_include.cmake" in the list <TARGET>_TESTS, which
# cmake/KvtFakeAccounts.cmake reads. PER_CASE (or kvt_gtest_per_case below, or
# -DKVT_GTEST_PER_CASE=ON for every program) gives each case a test and a process of its
# own, PREFIX<suite>.<case>: for a program whose cases change what the process holds for
# good (its signal handlers, a file a preloaded library read once).
#
# PROPERTIES go to every suite's test; a TIMEOUT there (300 s by default, as
# scripts/test's) is each case's, and a suite gets it once for each of its cases, up to
# 20 minutes. Each test writes GoogleTest's report of its cases to
# <build>/Testing/gtest/<test>.xml, where scripts/test finds the cases that skipped and
# why: ctest sees a suite's test pass or fail, not the cases it skipped.
option(KVT_GTEST_PER_CASE "A ctest test and a process for each GoogleTest case, not each suite" OFF)

function(kvt_gtest_suites target)
  cmake_parse_arguments(arg "PER_CASE" "TEST_PREFIX" "PROPERTIES" ${ARGN})
  if(arg_PER_CASE)
    set_property(TARGET ${target} PROPERTY KVT_GTEST_PER_CASE ON)
  endif()
  # Read when the build is generated, so kvt_gtest_per_case may come after this call.
  set(per_case "$<OR:$<BOOL:${KVT_GTEST_PER_CASE}>,$<BOOL:$<TARGET_PROPERTY:${target},KVT_GTEST_PER_CASE>>>")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_include.cmake")
  string(REPLACE "]==]" "" properties "${arg_PROPERTIES}")
  set(content "set(KVT_GTEST_TARGET [==[${target}]==])
set(KVT_GTEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(KVT_GTEST_PREFIX [==[${arg_TEST_PREFIX}]==])
set(KVT_GTEST_PER_CASE ${per_case})
set(KVT_GTEST_PROPERTIES [==[${properties}]==])
set(KVT_GTEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KVT_GTEST_REPORT_DIR [==[${PROJECT_BINARY_DIR}/Testing/gtest]==])
set(KVT_GTEST_LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_$<IF:${per_case},cases,suites>.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/KvtGTestSuitesAdd.cmake]==])
")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# kvt_gtest_per_case(TARGET...): those of the test programs that are built run each case
# in a process of its own (as PER_CASE above).
function(kvt_gtest_per_case)
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_property(TARGET ${target} PROPERTY KVT_GTEST_PER_CASE ON)
    endif()
  endforeach()
endfunction()
