# Helpers shared by the folders' CMakeLists.

# kvt_dual_library(NAME SOURCES... [LIBS ...])
# Builds NAME as a shared library (libNAME.so) and NAME_static as a static archive
# (libNAME.a) from one set of position-independent objects.
function(kvt_dual_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_obj OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_obj PUBLIC ${ARG_LIBS})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_obj>)
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name}_static PUBLIC ${ARG_LIBS})
endfunction()

# kvt_link_check(TARGET): TARGET, a shared library of a part's objects alone, must link
# with every symbol they use found in the libraries they name. Not under clang's
# sanitizers, whose runtime lives in the program and leaves a shared library's calls into
# it open: there the build without sanitizers (GCC's, as installed) holds the rule.
function(kvt_link_check target)
  if(NOT (KVT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# kvt_add_unit_tests(GLOB_DIR LIBS...)
# One GoogleTest executable per *_test.cpp file in the calling folder, so a test file
# that does not build yet never holds back the others.
function(kvt_add_unit_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  if(NOT KVT_BUILD_TESTS OR NOT KVT_BUILD_UNIT_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${ARG_PREFIX}${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_link_options(${exe} PRIVATE ${KVT_TEST_LINK_OPTIONS})
    # The folders are compiled in as well as passed in the environment, so a test run
    # by hand outside ctest finds its fixtures too.
    target_compile_definitions(${exe} PRIVATE
      KVT_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVT_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Test names carry the executable's name, so suites of one name in two executables
    # stay apart and `ctest -R <prefix>` selects a folder's tests.
    # KVT_SOURCE_DIR and KVT_BINARY_DIR reach every test through ctest's own
    # environment (see the top-level CMakeLists).
    kvt_gtest_suites(${exe} TEST_PREFIX "${exe}.")
  endforeach()
endfunction()

# Source files of the calling folder that are not tests.
function(kvt_folder_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# kvt_library_part(NAME TEST_PREFIX PREFIX [LIBS lib...] [TEST_LIBS lib...]
#                  [EXCLUDE regex] [FAKE_ACCOUNT_TESTS test...])
# One part of kvtcglb1: the calling folder's sources (but those matching EXCLUDE) as the
# object library kvt_NAME_obj, which libs/ assembles into the library; the folder's unit
# tests, named PREFIX<file>, linked with the static library; and those of them that
# check accounts or group membership run against the fake account files.
function(kvt_library_part name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX;EXCLUDE" "LIBS;TEST_LIBS;FAKE_ACCOUNT_TESTS" ${ARGN})
  kvt_folder_sources(sources)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(kvt_${name}_obj OBJECT ${sources})
  target_link_libraries(kvt_${name}_obj PUBLIC ntshim ${ARG_LIBS})
  kvt_add_unit_tests(PREFIX ${ARG_TEST_PREFIX} LIBS kvtcglb1_static ${ARG_TEST_LIBS})
  if(COMMAND kvt_use_fake_accounts)
    foreach(test ${ARG_FAKE_ACCOUNT_TESTS})
      if(TARGET ${ARG_TEST_PREFIX}${test})
        kvt_use_fake_accounts(${ARG_TEST_PREFIX}${test})
      endif()
    endforeach()
  endif()
endfunction()

# kvt_runs_as(ACCOUNT TARGET...): the programs (and libraries loaded into them) that run
# as root or as the web account once installed. scripts/check-door takes every object
# these link, their libraries' objects included, from <build>/door_objects.txt and holds
# each to the door rule by the symbols it takes from the C library and the C++ runtime.
function(kvt_runs_as account)
  foreach(target ${ARGN})
    set_property(TARGET ${target} PROPERTY KVT_RUNS_AS ${account})
  endforeach()
endfunction()

# Every target below DIR (the build's own folders), into OUT.
function(_kvt_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kvt_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets whose objects end up in TARGET: what it links, what those link on, and
# the object libraries whose objects a library is made of.
function(_kvt_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(alias ${t} ALIASED_TARGET)
    if(imported OR alias)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(deps)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} LINK_LIBRARIES)
      get_target_property(sources ${t} SOURCES)
      foreach(s ${sources})
        if(s MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
          list(APPEND deps ${CMAKE_MATCH_1})
        endif()
      endforeach()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(d ${deps} ${interface})
      if(d AND NOT d MATCHES "-NOTFOUND$")
        list(APPEND queue ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes <build>/door_objects.txt: "PROGRAM|ACCOUNT|OBJECT" for every object of every
# target marked with kvt_runs_as (called once, last).
function(kvt_write_door_list)
  _kvt_all_targets(${PROJECT_SOURCE_DIR} all)
  set(lines)
  foreach(program ${all})
    get_target_property(account ${program} KVT_RUNS_AS)
    if(NOT account)
      continue()
    endif()
    _kvt_link_closure(${program} closure)
    foreach(t ${closure})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      # (A target without objects of its own gives one line with no object.)
      list(APPEND lines "${program}|${account}|$<JOIN:$<TARGET_OBJECTS:${t}>,\n${program}|${account}|>")
    endforeach()
  endforeach()
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/door_objects.txt CONTENT "${text}\n")
endfunction()
