# Fuzz targets. Every tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput, and
# tests/fuzz/corpus/<name>/ keeps its saved inputs: a target is added by adding the two.
# - Normal native build: each target is linked with a small replay main and its saved corpus
#   runs as the test fuzz_corpus_<name>.
# - PORVANE_FUZZ=ON (CC=clang CXX=clang++): each target is a libFuzzer program fuzz_<name>
#   built with AddressSanitizer and UndefinedBehaviorSanitizer; bench/run_fuzz.sh runs them.
file(GLOB PORVANE_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)

if(PORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PORVANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # The whole core is instrumented, so that coverage guides the fuzzer through it.
  set(fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g")
  string(APPEND CMAKE_C_FLAGS " ${fuzz_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${fuzz_flags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
endif()

set(PORVANE_FUZZ_TARGETS)
foreach(source ${PORVANE_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  list(APPEND PORVANE_FUZZ_TARGETS fuzz_${name})
  if(PORVANE_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE porvane_core)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE porvane_core)
    target_compile_options(fuzz_${name}_replay PRIVATE -Wall -Wextra)
    add_test(NAME fuzz_corpus_${name}
             COMMAND fuzz_${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
endforeach()
if(PORVANE_FUZZ)
  add_custom_target(fuzz_targets DEPENDS ${PORVANE_FUZZ_TARGETS})
endif()
