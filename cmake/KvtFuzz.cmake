# Fuzz targets for the parsers of outside input.
#
# A fuzz target is one source file that defines
#     extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# and feeds the bytes to one parser. It is built in one of two ways:
#  - in the fuzz build (KVT_FUZZ=ON, clang, scripts/fuzz): as a libFuzzer program
#    <name>_fuzz with AddressSanitizer and UndefinedBehaviorSanitizer;
#  - in the normal build (tests on): as <name>_fuzz_replay, the same source with the
#    small driver tests/fuzz/fuzz_replay_main.cpp, and the ctest test
#    "fuzz_replay.<name>" feeds it every file of the target's seed corpus, so what a
#    fuzzing run once found stays fixed.
#
# kvt_add_fuzz_target(NAME [SOURCE file] [CORPUS folder] [MAX_LEN bytes] LIBS lib...)
#   SOURCE defaults to <name>_fuzz.cpp and CORPUS to corpus/<name>, both in the
#   calling folder. MAX_LEN caps the inputs a fuzzing run makes (libFuzzer's
#   -max_len), for a parser whose cost grows with its input and whose structure
#   shows in far less than the default. The corpus folder holds a few real inputs (one per file); a
#   crashing input that fuzzing found goes there too, once it is fixed.
# Adding a target is one call and one corpus folder.

option(KVT_FUZZ "Build the libFuzzer targets (needs clang) instead of the tests" OFF)

set(KVT_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/fuzz_replay_main.cpp)

if(KVT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KVT_FUZZ needs clang (CXX=clang++)")
  endif()
  # Coverage for every library the targets link; the sanitizers come from KVT_SANITIZE.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(kvt_fuzz_targets)
endif()

# The replay driver, compiled once for every target's replay program.
if(KVT_BUILD_TESTS AND NOT KVT_FUZZ)
  add_library(kvt_fuzz_replay_main STATIC ${KVT_FUZZ_REPLAY_MAIN})
endif()

function(kvt_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS;MAX_LEN" "LIBS" ${ARGN})
  if(NOT ARG_SOURCE)
    set(ARG_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  endif()
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(NOT EXISTS ${ARG_CORPUS})
    message(FATAL_ERROR "kvt_add_fuzz_target(${name}): no seed corpus ${ARG_CORPUS}")
  endif()
  foreach(lib ${ARG_LIBS})
    if(NOT TARGET ${lib} AND NOT lib MATCHES "^-|::")
      message(STATUS "fuzz target ${name}: waiting for ${lib}")
      return()
    endif()
  endforeach()

  if(KVT_FUZZ)
    add_executable(${name}_fuzz ${ARG_SOURCE})
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_LIBS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    add_dependencies(kvt_fuzz_targets ${name}_fuzz)
    # scripts/fuzz reads this list: name, program, seed corpus and input cap per line.
    set_property(GLOBAL APPEND PROPERTY KVT_FUZZ_LIST
                 "${name}|$<TARGET_FILE:${name}_fuzz>|${ARG_CORPUS}|${ARG_MAX_LEN}")
  elseif(KVT_BUILD_TESTS)
    add_executable(${name}_fuzz_replay ${ARG_SOURCE})
    target_compile_definitions(${name}_fuzz_replay PRIVATE KVT_FUZZ_REPLAY)
    target_link_libraries(${name}_fuzz_replay PRIVATE kvt_fuzz_replay_main ${ARG_LIBS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_fuzz_replay ${ARG_CORPUS})
  endif()
endfunction()

# Writes <build>/fuzz_targets.txt from the targets added so far (called once, last).
function(kvt_write_fuzz_list)
  if(NOT KVT_FUZZ)
    return()
  endif()
  get_property(entries GLOBAL PROPERTY KVT_FUZZ_LIST)
  list(JOIN entries "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}\n")
endfunction()
