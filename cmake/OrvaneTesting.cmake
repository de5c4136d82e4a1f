# orvane_tests(NAME <binary> LABEL <unit|integration|e2e> [TIMEOUT s] SOURCES ... LIBS ...
#              [ENVIRONMENT VAR=value ...])
# One GoogleTest binary per room and label; every test case becomes a CTest
# test carrying the label.
if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Options every test file is compiled with; a precompiled header serves only
# files compiled with the same options. The tests of rooms over GStreamer or
# GLib get -pthread from pkg-config, so every test file has it.
function(orvane_test_compile_options target)
  target_compile_options(${target} PRIVATE -pthread)
  # GCC takes batched sources for headers and warns about their
  # anonymous-namespace types, which each stay private to their file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The test programs share one precompiled GoogleTest and standard library
# header. Its owner is a library of its own, not the first test program, so
# the other programs' files need not wait for that program to be linked.
if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orvane_tests_pch.cpp CONTENT "")
  add_library(orvane_tests_pch STATIC ${CMAKE_BINARY_DIR}/orvane_tests_pch.cpp)
  # Compiled as the programs' own files are: position-independent for an
  # executable, not for a shared library.
  set_target_properties(orvane_tests_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(orvane_tests_pch PRIVATE -fPIE)
  orvane_test_compile_options(orvane_tests_pch)
  target_link_libraries(orvane_tests_pch PRIVATE GTest::gmock)
  target_precompile_headers(orvane_tests_pch PRIVATE
    <gtest/gtest.h> <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <vector>)
endif()

function(orvane_tests)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ORVANE_TESTS OR ORVANE_FUZZ)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  orvane_test_compile_options(${T_NAME})
  # A test program's files are compiled in batches, like the libraries', so
  # the templates they share are instantiated once per batch; most programs
  # fit in one.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_precompile_headers(${T_NAME} REUSE_FROM orvane_tests_pch)
  # Every test may drive its loop by hand.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvane_core_fake GTest::gmock GTest::gtest_main)
  # Until CTest has timed a build's tests, it starts them in this order: the
  # slow kinds first, so the many short unit tests fill the gaps beside them
  # instead of a long end-to-end test running alone at the end.
  if(T_LABEL STREQUAL "e2e")
    set(cost 30)
  elseif(T_LABEL STREQUAL "integration")
    set(cost 5)
  else()
    set(cost 0)
  endif()
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost})
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()
