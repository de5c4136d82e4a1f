# orvane_tests(NAME <binary> LABEL <unit|integration|e2e> [TIMEOUT s] SOURCES ... LIBS ...
#              [ENVIRONMENT VAR=value ...])
# One GoogleTest binary per room and label; every test case becomes a CTest
# test carrying the label.
if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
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
  # The test programs share one precompiled GoogleTest and standard library
  # header, built with the first of them. A precompiled header serves only
  # files compiled with the same options; the tests of rooms over GStreamer
  # or GLib get -pthread from pkg-config, so every test file has it.
  target_compile_options(${T_NAME} PRIVATE -pthread)
  get_property(pch_owner GLOBAL PROPERTY ORVANE_TESTS_PCH_OWNER)
  if(pch_owner)
    target_precompile_headers(${T_NAME} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${T_NAME} PRIVATE
      <gtest/gtest.h> <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
      <string_view> <vector>)
    set_property(GLOBAL PROPERTY ORVANE_TESTS_PCH_OWNER ${T_NAME})
  endif()
  # Every test may drive its loop by hand.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvane_core_fake GTest::gmock GTest::gtest_main)
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()
