# Build helpers shared by every component.

set(VORLAN_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(VORLAN_TOOL_DIR ${VORLAN_DIST_DIR}/plugins)
set(VORLAN_PLUGIN_DIR ${VORLAN_DIST_DIR}/plugins/plugin)
set(VORLAN_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${VORLAN_PLUGIN_DIR})

# Adds every folder below ROOT that holds a CMakeLists.txt, in name order.
# A folder with its own CMakeLists.txt decides about its children itself.
function(vorlan_add_components root)
  if(NOT IS_DIRECTORY ${root})
    return()
  endif()
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${root}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    if(child STREQUAL ${CMAKE_SOURCE_DIR}/tests/support)
      continue()
    endif()
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    else()
      vorlan_add_components(${child})
    endif()
  endforeach()
endfunction()

# Codec and pixel code: exact floating point, no contraction into FMA.
function(vorlan_exact_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# Instruments a target with the sanitizers in LIST (for example "address;undefined").
function(vorlan_sanitize target)
  list(JOIN ARGN "," kinds)
  target_compile_options(${target} PRIVATE -fsanitize=${kinds} -fno-omit-frame-pointer -g)
  target_link_options(${target} PRIVATE -fsanitize=${kinds})
endfunction()

# Targets that make up the runnable tree build/dist/ (target vorlan_dist):
# every plug-in and tool, and what the top level names besides.
function(vorlan_dist_member target)
  set_property(GLOBAL APPEND PROPERTY VORLAN_DIST_TARGETS ${target})
endfunction()

# vorlan_add_plugin(NAME <trvname> SOURCES ... [LIBS ...])
# A hidden-visibility MODULE named <trvname>.so in dist/plugins/plugin/.
function(vorlan_add_plugin)
  cmake_parse_arguments(P "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${P_NAME} MODULE ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${P_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${VORLAN_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${P_NAME} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  if(P_INCLUDES)
    target_include_directories(${P_NAME} PRIVATE ${P_INCLUDES})
  endif()
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  vorlan_dist_member(${P_NAME})
endfunction()

# vorlan_add_tool(NAME <vorlan_name> SOURCES ... [LIBS ...])
# A command-line tool in dist/plugins/ that finds libtrvcore.so beside itself.
function(vorlan_add_tool)
  cmake_parse_arguments(P "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VORLAN_TOOL_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  if(P_INCLUDES)
    target_include_directories(${P_NAME} PRIVATE ${P_INCLUDES})
  endif()
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  vorlan_dist_member(${P_NAME})
endfunction()

# vorlan_add_test(NAME <name> LABELS <subsystem> SOURCES ... [LIBS ...] [SANITIZE kinds...])
# One GoogleTest binary; each test case becomes a CTest test with the labels.
function(vorlan_add_test)
  cmake_parse_arguments(P "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE;INCLUDES" ${ARGN})
  # In the fuzz tree the target exists (so a component may still refer to it)
  # but is neither built by default nor registered as a test.
  set(exclude)
  if(VORLAN_FUZZ)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${P_NAME} ${exclude} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(P_INCLUDES)
    target_include_directories(${P_NAME} PRIVATE ${P_INCLUDES})
  endif()
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(P_SANITIZE)
    vorlan_sanitize(${P_NAME} ${P_SANITIZE})
  endif()
  if(VORLAN_FUZZ)
    return()
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  gtest_discover_tests(${P_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${P_LABELS}" TIMEOUT ${P_TIMEOUT}
               ENVIRONMENT "VORLAN_BUILD_DIR=${CMAKE_BINARY_DIR};VORLAN_FIXTURE_DIR=${VORLAN_FIXTURE_DIR}")
endfunction()

# libFuzzer targets live in a second tree configured with clang and
# -DVORLAN_FUZZ=ON (scripts/test.sh does it); there only fuzzers are tests.
option(VORLAN_FUZZ "Build libFuzzer targets (clang only) instead of unit tests" OFF)
set(VORLAN_FUZZ_SECONDS 15 CACHE STRING "Time budget of each fuzzer run under CTest")
if(VORLAN_FUZZ AND NOT TARGET vorlan_fuzzers)
  add_custom_target(vorlan_fuzzers)
endif()
# Every object of the fuzz tree carries the coverage the fuzzers steer by
# and the address and undefined-behaviour checks: the parsers a fuzzer
# drives mostly live in the libraries it links, not in its own sources.
# Undefined behaviour stops the run as a crash does.
if(VORLAN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET vorlan_benchmarks)
  add_custom_target(vorlan_benchmarks)
endif()

# vorlan_add_fuzzer(NAME <name> SOURCES ... [LIBS ...] [SEEDS <folder>...])
# SOURCES define LLVMFuzzerTestOneInput. Run for VORLAN_FUZZ_SECONDS, from
# the inputs of the SEEDS folders (valid files whose structure no run finds
# by chance, files of one format shared in tests/fuzz_seeds/,
# and inputs that once crashed or hung, run first by every run) and of the
# corpus the runs keep in the build tree.
function(vorlan_add_fuzzer)
  cmake_parse_arguments(P "" "NAME" "SOURCES;LIBS;INCLUDES;SEEDS" ${ARGN})
  if(NOT VORLAN_FUZZ)
    return()
  endif()
  add_executable(${P_NAME} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(P_INCLUDES)
    target_include_directories(${P_NAME} PRIVATE ${P_INCLUDES})
  endif()
  target_link_options(${P_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  add_dependencies(vorlan_fuzzers ${P_NAME})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${P_NAME}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  foreach(folder ${P_SEEDS})
    get_filename_component(folder ${folder} ABSOLUTE)
    list(APPEND seeds ${folder})
  endforeach()
  add_test(NAME fuzz.${P_NAME}
    COMMAND ${P_NAME} -max_total_time=${VORLAN_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus} ${seeds})
  set_tests_properties(fuzz.${P_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# vorlan_add_benchmark(NAME <name> SOURCES ... [LIBS ...] [ARGS ...])
# A benchmark program in build/bench/, run by scripts/test.sh with its output shown.
function(vorlan_add_benchmark)
  cmake_parse_arguments(P "" "NAME" "SOURCES;LIBS;INCLUDES;ARGS" ${ARGN})
  set(exclude)
  if(VORLAN_FUZZ)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${P_NAME} ${exclude} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(P_INCLUDES)
    target_include_directories(${P_NAME} PRIVATE ${P_INCLUDES})
  endif()
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS} vorlan_testsupport)
  if(VORLAN_FUZZ)
    return()
  endif()
  add_test(NAME bench.${P_NAME} COMMAND ${P_NAME} ${P_ARGS})
  set_tests_properties(bench.${P_NAME} PROPERTIES LABELS bench TIMEOUT 900
    ENVIRONMENT "VORLAN_BUILD_DIR=${CMAKE_BINARY_DIR};VORLAN_FIXTURE_DIR=${VORLAN_FIXTURE_DIR}")
endfunction()
