# Settings shared by the fuzz projects: clang with libFuzzer, the sanitizers, the run count.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-ffp-contract=off)  # as in the main build: no fused multiply-add
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
set(TR_FUZZ_RUNS 20000 CACHE STRING "libFuzzer -runs for the CTest entry of each target")
set(sanitize -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# tr_fuzz_expected(target): common/ returns std::expected. libstdc++ offers it only when
# __cpp_concepts claims complete C++20 concepts, which clang 14 does not claim although it
# compiles what is used; and clang 14 takes the first of expected's two destructors without
# weighing their constraints, which deletes the destructor of every Result whose value is
# trivial. The target gets the macro and a copy of the header without the defaulted destructor
# (the constrained one serves, since Error is not trivial).
function(tr_fuzz_expected target)
  file(GLOB headers /usr/include/c++/*/expected)
  list(SORT headers COMPARE NATURAL ORDER DESCENDING)
  list(GET headers 0 header)
  file(READ ${header} text)
  string(REPLACE "constexpr ~expected() = default;" "" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/compat/expected "${text}")
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/compat)
  target_compile_definitions(${target} PRIVATE __cpp_concepts=202002L)
  target_compile_options(${target} PRIVATE -Wno-macro-redefined -Wno-builtin-macro-redefined)
endfunction()
