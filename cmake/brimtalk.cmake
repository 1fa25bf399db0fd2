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

# bt_e2e_test(<name> <test files...>): node --test suites that drive build/brimtalk under a
# private Xvfb display and session bus.
function(bt_e2e_test name)
  add_test(NAME ${name}
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp"
            dbus-run-session -- env NO_AT_BRIDGE=1 BRIMTALK_BINARY_DIR=${CMAKE_BINARY_DIR}
            node --test --test-concurrency=1 ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "e2e" TIMEOUT 600 RESOURCE_LOCK display)
endfunction()

# bt_e2e_bus_test(<name> <test files...>): as bt_e2e_test, with the accessibility bridge on: the
# session bus starts the accessibility bus that the program and the suite's reader share.
function(bt_e2e_bus_test name)
  add_test(NAME ${name}
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp"
            dbus-run-session -- env BRIMTALK_BINARY_DIR=${CMAKE_BINARY_DIR}
            node --test --test-concurrency=1 ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "e2e" TIMEOUT 600 RESOURCE_LOCK display)
endfunction()

# bt_page_test(<name> <test files...>): node --test suites of page scripts (jsdom).
function(bt_page_test name)
  add_test(NAME ${name} COMMAND node --test ${ARGN} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "pages" TIMEOUT 300
    ENVIRONMENT "NODE_PATH=${CMAKE_SOURCE_DIR}/node_modules")
endfunction()

# bt_copy_beside(<target> <built target> <file name>): a program of the build tree other than
# brimtalk (tests, benchmarks) finds a file the program loads or starts from its own folder
# (util/module_file.hpp) in its own folder, as a copy made whenever it is rebuilt (the file is
# never taken through a link). One copy serves every program of a folder.
function(bt_copy_beside target built name)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  string(MD5 folder_key ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(copier copy_beside_${folder_key})
  if(NOT TARGET ${copier})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${built}> ${copy}
      DEPENDS ${built} VERBATIM)
    add_custom_target(${copier} DEPENDS ${copy})
  endif()
  add_dependencies(${target} ${copier})
endfunction()
