# Install rules and packages. `cmake --install <build> --prefix P` lays out:
#   P/bin/brimtalk                                   the program
#   P/lib/brimtalk/brimtalk-pdf.so                   its PDF module (found from the program's place)
#   P/share/applications/brimtalk.desktop            the menu entry
#   P/share/icons/hicolor/<size>/apps/brimtalk.png   32x32, 128x128 and 128x128@2
# and nothing else. `make package` (the `package` target) turns the same tree into a .deb and
# an .rpm with CPack.
install(TARGETS brimtalk RUNTIME DESTINATION ${BRIMTALK_INSTALL_BINDIR})
install(TARGETS brimtalk_pdf LIBRARY DESTINATION ${BRIMTALK_INSTALL_MODULEDIR})

# The menu entry starts the installed program by its full path; the prefix is known only when
# installing (CPack installs under /usr into a staging folder). The Exec value comes from the
# quoting the start-at-login entry uses too (util/desktop_exec.hpp), through the desktop-exec
# tool of the build.
add_executable(desktop-exec ${CMAKE_SOURCE_DIR}/tools/desktop-exec/desktop_exec.cpp)
target_include_directories(desktop-exec PRIVATE ${CMAKE_SOURCE_DIR}/host-shared/src)
install(CODE "set(BT_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/cmake/brimtalk.desktop.in\")
  set(BT_BINDIR \"${BRIMTALK_INSTALL_BINDIR}\")
  set(BT_DESKTOP_EXEC_TOOL \"$<TARGET_FILE:desktop-exec>\")")
install(CODE [[
  execute_process(COMMAND "${BT_DESKTOP_EXEC_TOOL}" "${CMAKE_INSTALL_PREFIX}/${BT_BINDIR}/brimtalk"
    OUTPUT_VARIABLE BT_DESKTOP_EXEC ERROR_VARIABLE bt_exec_error RESULT_VARIABLE bt_exec_status)
  if(NOT bt_exec_status EQUAL 0)
    message(FATAL_ERROR "No menu entry can start the program: ${bt_exec_error}")
  endif()
  set(bt_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/brimtalk.desktop")
  message(STATUS "Installing: ${bt_entry}")
  configure_file("${BT_DESKTOP_IN}" "${bt_entry}" @ONLY NEWLINE_STYLE UNIX)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${bt_entry}")
]])

foreach(icon "32x32:32x32.png" "128x128:128x128.png" "128x128@2:128x128@2x.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps RENAME brimtalk.png)
endforeach()

# Package settings: the package information's name, version, authors and description; RPM
# release 1; dependencies from the shared libraries the program and the module link
# (dpkg-shlibdeps for the .deb, rpmbuild's own scan for the .rpm). No licence file, vendor,
# extra files or categories of their own.
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGE_NAME brimtalk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT keelstone)
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the BRIMTALK chat and groupware service")
set(CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# rpmbuild would add /usr/lib/.build-id links of its own to the package.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# Folders that belong to the system's own packages are not claimed by this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/lib /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
  /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
  /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
  /usr/share/icons/hicolor/128x128@2 /usr/share/icons/hicolor/128x128@2/apps)
include(CPack)
