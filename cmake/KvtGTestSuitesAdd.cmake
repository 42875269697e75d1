# Included by ctest from a test program's include file (cmake/KvtGTestSuites.cmake):
# adds a test for each of the program's GoogleTest suites (or, KVT_GTEST_PER_CASE, for
# each case). The suites are listed into
# KVT_GTEST_LIST_FILE when the program (or this file) is newer than that list, which is
# then read.

if(NOT EXISTS "${KVT_GTEST_PROGRAM}")
  # Not built (a failed build): a test that fails and says so, as ctest does for a
  # missing program.
  add_test("${KVT_GTEST_TARGET}_NOT_BUILT" "${KVT_GTEST_PROGRAM}")
  set(${KVT_GTEST_TARGET}_TESTS "${KVT_GTEST_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${KVT_GTEST_LIST_FILE}" OR "${KVT_GTEST_PROGRAM}" IS_NEWER_THAN "${KVT_GTEST_LIST_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KVT_GTEST_LIST_FILE}")
  execute_process(COMMAND "${KVT_GTEST_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${KVT_GTEST_WORKING_DIR}" TIMEOUT 120
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KVT_GTEST_PROGRAM} --gtest_list_tests failed (${rc}):\n${listed}\n${errors}")
  endif()
  # What follows a '#' (a parameter's or type's value) is the list's comment; without it
  # and without the characters a CMake list reads, a line is a suite ("Name." or
  # "Prefix/Name.") or, indented, a case of the suite above it.
  string(REGEX REPLACE " *#[^\n]*" "" listed "${listed}")
  string(REGEX REPLACE "[][;\\\"$]" "" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")

  # The properties given, each value quoted; TIMEOUT apart, as the per-case time.
  set(per_case 300)
  set(properties "")
  set(name "")
  foreach(item IN LISTS KVT_GTEST_PROPERTIES)
    if(name STREQUAL "")
      set(name "${item}")
    elseif(name STREQUAL "TIMEOUT")
      set(per_case "${item}")
      set(name "")
    else()
      string(APPEND properties " ${name} [==[${item}]==]")
      set(name "")
    endif()
  endforeach()

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
      else()
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
      endif()
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND NOT suite STREQUAL "")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
        list(APPEND names_${suite} "${case}")
      endif()
    endif()
  endforeach()

  set(script "# Made by cmake/KvtGTestSuitesAdd.cmake from ${KVT_GTEST_PROGRAM} --gtest_list_tests.\n")
  set(names "")
  foreach(suite IN LISTS suites)
    if(cases_${suite} EQUAL 0)
      continue()
    endif()
    if(KVT_GTEST_PER_CASE)
      set(runs "")
      foreach(case IN LISTS names_${suite})
        list(APPEND runs "${suite}.${case}")
      endforeach()
      set(timeout "${per_case}")
    else()
      set(runs "${suite}")
      math(EXPR timeout "${per_case} * ${cases_${suite}}")
      if(timeout GREATER 1200)
        set(timeout 1200)
      endif()
      if(timeout LESS per_case)
        set(timeout "${per_case}")
      endif()
    endif()
    foreach(run IN LISTS runs)
      set(test "${KVT_GTEST_PREFIX}${run}")
      set(filter "${run}")
      if(NOT KVT_GTEST_PER_CASE)
        set(filter "${run}.*")
      endif()
      string(REPLACE "/" "_" report "${test}")
      string(APPEND script
        "add_test([==[${test}]==] [==[${KVT_GTEST_PROGRAM}]==] [==[--gtest_filter=${filter}]==]"
        " [==[--gtest_output=xml:${KVT_GTEST_REPORT_DIR}/${report}.xml]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${KVT_GTEST_WORKING_DIR}]==]"
        " TIMEOUT ${timeout}${properties})\n")
      list(APPEND names "[==[${test}]==]")
    endforeach()
  endforeach()
  list(JOIN names " " names)
  string(APPEND script "set(${KVT_GTEST_TARGET}_TESTS ${names})\n")
  # Written under a name of its own and renamed: another ctest run on the same build
  # folder may list the same program at the same time, and reads a whole list or none.
  string(RANDOM LENGTH 16 unique)
  file(WRITE "${KVT_GTEST_LIST_FILE}.${unique}" "${script}")
  file(RENAME "${KVT_GTEST_LIST_FILE}.${unique}" "${KVT_GTEST_LIST_FILE}")
endif()
include("${KVT_GTEST_LIST_FILE}")
