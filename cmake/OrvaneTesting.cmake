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
  # Every test may drive its loop by hand.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvane_core_fake GTest::gmock GTest::gtest_main)
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()
