# tr_component(<target> [DEPS targets...] [TEST_DEPS targets...])
#
# One library per folder: every *.cpp of the folder that is not a *_test.cpp goes into the
# library, every *_test.cpp into one GoogleTest binary registered with CTest under the target's
# name. New files are picked up without touching the CMakeLists.txt. A project that builds the
# libraries alone (the fuzz build) sets TR_COMPONENT_TESTS to OFF before including this file.
#
# Unity builds (on unless CMAKE_UNITY_BUILD says otherwise): the sources of each library, and
# those of each test binary, are compiled as one translation unit (or in batches of
# CMAKE_UNITY_BUILD_BATCH_SIZE files in name order, when that is not 0), so that the headers a
# folder shares (the standard library, simdjson, GoogleTest) are read once per target rather
# than once per file. A new file joins its target's unit by itself; the unit is
# build/<folder>/CMakeFiles/<target>.dir/Unity/unity_0_cxx.cxx.
#
# Since the files of a target are one translation unit, two of them must not both define an
# internal name (a helper in an anonymous namespace, a static function or constant) in the same
# namespace: the compiler reports a redefinition or an ambiguous call, in the commit that adds
# the second one. Fix it by giving the logic one home where it is the same (a shared header of
# the folder, as *_testing.h for tests), else by renaming one of the two after its own file's
# concept; where neither fits, the folder's CMakeLists.txt can compile that file by itself
# (set_source_files_properties(FILE PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)). Beware of a
# same-named helper with other parameter types: it compiles, and a call could pick the other
# file's overload. A #define or using-directive that a file does not undo reaches the files
# after it.
#
# Test binaries share one precompiled header of GoogleTest, GoogleMock and the standard headers
# most tests include, built once per build folder.
#
# Test code compiles without optimisation (TR_TEST_COMPILE_OPTIONS): the libraries and programs
# under test keep the build's flags, sanitizers included, while the tests' own code does little
# work; optimising it took about half of each build's compile time (-O1 with the sanitizers
# compiles a test unit 2.7 times slower than -O0) and bought nothing a test checks.

get_filename_component(TR_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)  # a whole target at once
endif()

if(NOT DEFINED TR_COMPONENT_TESTS)
  set(TR_COMPONENT_TESTS ON)
endif()
set(TR_TEST_COMPILE_OPTIONS -O0)

# The precompiled header the test binaries reuse, from a target of its own so that every test
# binary takes the same one.
function(tr_test_pch target)
  if(NOT TARGET tr_test_pch)
    set(src ${CMAKE_BINARY_DIR}/tr_test_pch.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The precompiled header's own translation unit.\n")
    endif()
    add_library(tr_test_pch OBJECT ${src})
    target_link_libraries(tr_test_pch PRIVATE GTest::gtest GTest::gmock)
    # The header is only taken by units compiled with the same optimisation.
    target_compile_options(tr_test_pch PRIVATE ${TR_TEST_COMPILE_OPTIONS})
    target_precompile_headers(tr_test_pch PRIVATE
      <gmock/gmock.h> <gtest/gtest.h>
      <algorithm> <array> <cmath> <cstdint> <cstring> <expected> <filesystem> <functional> <map>
      <memory> <optional> <set> <sstream> <string> <string_view> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM tr_test_pch)
endfunction()

function(tr_component target)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${TR_ROOT})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${TR_ROOT})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(tests AND TR_COMPONENT_TESTS)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${A_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    tr_test_pch(${target}_test)
    # g++ 12 at -O2 takes std::string concatenation inside GoogleTest's expectations for an
    # out-of-bounds copy once a folder's tests are inlined together: a known false positive.
    target_compile_options(${target}_test PRIVATE ${TR_TEST_COMPILE_OPTIONS}
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    add_test(NAME ${target} COMMAND ${target}_test)
    set_tests_properties(${target} PROPERTIES LABELS unit)
  endif()
endfunction()
