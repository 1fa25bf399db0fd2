# Helpers shared by the module CMakeLists.

# bt_gtest(<name> SOURCES ... LIBS ... [LABELS ...]): one GoogleTest binary run by ctest.
function(bt_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "native;${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "BRIMTALK_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRIMTALK_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
