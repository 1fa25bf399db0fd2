# The window rig (the real shell under Xvfb for GoogleTest suites), shared by the window and
# toast end-to-end suites.
include_guard(GLOBAL)

add_library(bt_window_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/rig.cpp ${CMAKE_CURRENT_LIST_DIR}/site.cpp)
target_include_directories(bt_window_rig PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(bt_window_rig PUBLIC bt_toast bt_windows bt_config bt_shell GTest::gtest Threads::Threads)

# bt_window_e2e(<name> SOURCES ...): a rig program run under a private Xvfb display and
# session bus; its screenshots go to test-artifacts/<name>.
function(bt_window_e2e name)
  cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE bt_window_rig)
  add_test(NAME ${name}
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp"
            dbus-run-session -- env NO_AT_BRIDGE=1 BRIMTALK_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/test-artifacts/${name}
            $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "e2e" TIMEOUT 600 RESOURCE_LOCK display)
endfunction()
