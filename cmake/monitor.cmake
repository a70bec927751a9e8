# monitor_add_test(NAME name LABEL unit|peer|e2e SOURCES ... LIBS ... [TIMEOUT s])
# One GoogleTest program per call, registered with CTest under its label.
function(monitor_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE MONITOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             MONITOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  # Tests against real servers time real exchanges: they run alone, never beside a busy build of
  # tests, so a loaded machine cannot make them miss their windows.
  if(T_LABEL STREQUAL "peer")
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
