# Install rules and packages. `cmake --install <build> --prefix P` lays out:
#   P/bin/brimtalk                                   the program
#   P/lib/brimtalk/brimtalk-pdf                      its PDF reader process (found from the program's place)
#   P/lib/brimtalk/brimtalk-html                     its mail HTML parser process (found the same way)
#   P/share/applications/brimtalk.desktop            the menu entry
#   P/share/icons/hicolor/<size>/apps/brimtalk.png   32x32, 128x128 and 128x128@2
#   P/share/metainfo/com.keelstone.chat.metainfo.xml the AppStream entry software centres list
#   P/share/man/man1/brimtalk.1.gz                   the manual page
#   P/share/doc/brimtalk/{copyright,changelog.gz}    the copyright and licences, the changes
# and nothing else. `make package` (the `package` target) turns the same tree into a .deb and
# an .rpm with CPack. The files under share/ other than the menu entry and the icons are in
# cmake/package/.
install(TARGETS brimtalk RUNTIME DESTINATION ${BRIMTALK_INSTALL_BINDIR})
install(TARGETS brimtalk_pdf RUNTIME DESTINATION ${BRIMTALK_INSTALL_MODULEDIR})
install(TARGETS brimtalk_html RUNTIME DESTINATION ${BRIMTALK_INSTALL_MODULEDIR})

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

# The manual page and the changelog go in compressed as Debian's tools expect (gzip -9, no
# name or time stamp in the header, so the same text gives the same bytes).
set(bt_package_src ${CMAKE_SOURCE_DIR}/cmake/package)
set(bt_package_out ${CMAKE_BINARY_DIR}/package)
set(bt_gzipped)
foreach(doc brimtalk.1 changelog)
  add_custom_command(OUTPUT ${bt_package_out}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bt_package_out}
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${bt_package_src}/${doc} ${bt_package_out}/${doc}.gz
    DEPENDS ${bt_package_src}/${doc} VERBATIM)
  list(APPEND bt_gzipped ${bt_package_out}/${doc}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${bt_gzipped})
install(FILES ${bt_package_out}/brimtalk.1.gz DESTINATION share/man/man1)
install(FILES ${bt_package_src}/copyright ${bt_package_out}/changelog.gz DESTINATION share/doc/brimtalk)
install(FILES ${bt_package_src}/com.keelstone.chat.metainfo.xml DESTINATION share/metainfo)

foreach(icon "32x32:32x32.png" "128x128:128x128.png" "128x128@2:128x128@2x.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps RENAME brimtalk.png)
endforeach()

# Package settings: the package information's name, version, authors and description;
# maintainer, section and the long description for the .deb; RPM release 1; dependencies from
# the shared libraries the program and its helper programs link (dpkg-shlibdeps for the .deb,
# through cmake/package_deb_depends.cmake, rpmbuild's own scan for the .rpm). No vendor or
# extra control files.
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGE_NAME brimtalk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "keelstone <packages@keelstone.com>")
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the BRIMTALK chat and groupware service")
set(CPACK_PACKAGE_DESCRIPTION "BRIMTALK is the Linux desktop client of a multi-tenant chat and groupware
service. A user finds their company's tenant by its code, signs in, chats in
rooms with a local cache, reads and sends mail, moves files, captures the
screen and opens the tenant's web services in windows of the program, which
lives in the tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# CPack's own dependency scan would also give the .deb maintainer scripts that run ldconfig,
# as it takes any shared object below /usr/lib for a library on the search path; the helper
# programs there are none (the program runs them by their full path).
# cmake/package_deb_depends.cmake runs dpkg-shlibdeps itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_deb_depends.cmake)
# The program and its two helpers where the build writes them (their targets' output folders).
set(CPACK_BRIMTALK_SHLIBDEPS_FILES
  "${CMAKE_BINARY_DIR}/brimtalk;${CMAKE_BINARY_DIR}/brimtalk-pdf;${CMAKE_BINARY_DIR}/brimtalk-html")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# As the .deb (cmake/package_deb_depends.cmake): the opener and a Hangul font required, the
# colour emoji recommended, under Fedora's names.
set(CPACK_RPM_PACKAGE_REQUIRES
  "xdg-utils, (google-noto-sans-cjk-fonts or google-noto-sans-cjk-vf-fonts or nanum-gothic-fonts)")
# rpmbuild would add /usr/lib/.build-id links of its own to the package.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\nRecommends: google-noto-emoji-color-fonts")
# Folders that belong to the system's own packages are not claimed by this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/lib /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
  /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
  /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
  /usr/share/icons/hicolor/128x128@2 /usr/share/icons/hicolor/128x128@2/apps
  /usr/share/doc /usr/share/man /usr/share/man/man1 /usr/share/metainfo)
include(CPack)
