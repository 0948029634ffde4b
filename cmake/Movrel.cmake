# Each module lives in its own folder with a short CMakeLists.txt that calls one of these.
# Sources are picked up from the folder (recursively), so adding a file needs no edit here.

function(movrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    # g++ 12 reports false positives of this kind inside the standard library under the sanitizers.
    -Wno-maybe-uninitialized)
  if(MOVREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_UNITY_BUILD)
    # A batch file includes the .cpp files, so GCC takes their types for a header's and warns when
    # one of them holds a type of the file's anonymous namespace: harmless inside one .cpp file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Precompiled headers. The heavy third-party headers that nearly every file reaches (the JSON
# library through base/json.hpp, fmt, GoogleTest) are parsed once per build instead of once per
# file: most of the sanitizer build's time went to parsing them. Every module reuses one header of
# `movrel_pch_lib`, every test one of `movrel_pch_test`, so their compile flags must stay alike; a
# target whose macros the header does not fit reads the headers itself, as without it.
option(MOVREL_PCH "Precompile the heavy third-party headers" ON)
set(MOVREL_PCH_HEADERS <algorithm> <atomic> <chrono> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <string> <string_view> <thread> <vector> <fmt/format.h> <nlohmann/json.hpp>)
if(MOVREL_PCH)
  add_library(movrel_pch_lib STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(movrel_pch_lib PRIVATE dep::json dep::fmt Threads::Threads)
  target_precompile_headers(movrel_pch_lib PRIVATE ${MOVREL_PCH_HEADERS})
  movrel_warnings(movrel_pch_lib)
  if(MOVREL_BUILD_TESTS)
    add_library(movrel_pch_test STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(movrel_pch_test PRIVATE dep::json dep::fmt GTest::gmock Threads::Threads)
    target_precompile_headers(movrel_pch_test PRIVATE ${MOVREL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    movrel_warnings(movrel_pch_test)
  endif()
endif()

function(movrel_reuse_pch target from)
  if(MOVREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
    # A header that does not fit is only slower, never wrong.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endif()
endfunction()

# Adds every immediate sub-folder of DIR that has a CMakeLists.txt.
function(movrel_add_dirs dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# movrel_module(NAME [DEPS targets...] [SOURCES files...] [EXCLUDE regex]) — a part of
# movrel_desktop_lib, target movrel_<NAME>. Folder names under src/platform become
# movrel_platform_<name>. SOURCES (relative to the folder) replaces the folder's sources; EXCLUDE
# drops matching ones, so one folder can hold a small library its neighbours link and a larger one
# that links them.
function(movrel_module name)
  cmake_parse_arguments(M "" "EXCLUDE" "DEPS;SOURCES" ${ARGN})
  if(M_SOURCES)
    list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  set(target movrel_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads)
    movrel_warnings(${target})
    movrel_reuse_pch(${target} movrel_pch_lib)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY MOVREL_MODULES ${target})
endfunction()

function(movrel_finish_library)
  get_property(mods GLOBAL PROPERTY MOVREL_MODULES)
  add_library(movrel_desktop_lib INTERFACE)
  target_link_libraries(movrel_desktop_lib INTERFACE ${mods})
endfunction()

# movrel_support(NAME [DEPS ...]) — test support library movrel_support_<NAME> from tests/support/<NAME>.
function(movrel_support name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(target movrel_support_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PUBLIC ${M_DEPS} GTest::gmock)
    movrel_warnings(${target})
    movrel_reuse_pch(${target} movrel_pch_test)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# movrel_test(NAME [DEPS ...]) — one GoogleTest program test_<NAME> from the folder's .cpp files,
# registered with CTest under the label NAME.
# WRAPPER: a program that every run of the test (and its listing) goes through, e.g. one that makes
# a private display.
# TIMEOUT: seconds each of its tests may take, in place of the preset's default, for a program whose
# tests run many processes one after another and take minutes on a loaded machine.
function(movrel_test name)
  cmake_parse_arguments(M "" "WRAPPER;TIMEOUT" "DEPS;LABELS" ${ARGN})  # extra LABELS are accepted but not applied
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target test_${name})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${target} PRIVATE ${M_DEPS} GTest::gmock GTest::gtest_main)
  movrel_warnings(${target})
  movrel_reuse_pch(${target} movrel_pch_test)
  # The folders reach the tests through the environment, set before main from these definitions
  # (list-valued test properties do not survive test discovery intact).
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_env.cpp)
  target_compile_definitions(${target} PRIVATE MOVREL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               MOVREL_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(M_WRAPPER)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${M_WRAPPER})
  endif()
  set(props LABELS ${name})
  if(M_TIMEOUT)
    list(APPEND props TIMEOUT ${M_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# movrel_bench(NAME [DEPS ...]) — a Google Benchmark program bench_<NAME>.
function(movrel_bench name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target bench_${name})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${target} PRIVATE ${M_DEPS} benchmark::benchmark_main)
  movrel_warnings(${target})
endfunction()
