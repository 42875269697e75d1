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
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${exe}.")
  endforeach()
endfunction()

# Source files of the calling folder that are not tests.
function(kvt_folder_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
