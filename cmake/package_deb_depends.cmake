# Read by CPack before each package generator (CPACK_PROJECT_CONFIG_FILE). For the .deb it sets
# the Depends field from the shared libraries the program and its module link, as
# dpkg-shlibdeps finds them for the build tree's files (CPACK_BRIMTALK_SHLIBDEPS_FILES): the
# files the package holds are the same ones, stripped.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(BT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT BT_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed for the .deb's dependencies")
endif()
# dpkg-shlibdeps reads the package's name from debian/control in the folder it runs in.
string(RANDOM LENGTH 8 bt_tag)
set(bt_dir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps-${bt_tag}")
file(WRITE "${bt_dir}/debian/control" "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
execute_process(COMMAND ${BT_DPKG_SHLIBDEPS} -O ${CPACK_BRIMTALK_SHLIBDEPS_FILES}
  WORKING_DIRECTORY "${bt_dir}"
  OUTPUT_VARIABLE bt_out ERROR_VARIABLE bt_err RESULT_VARIABLE bt_status)
file(REMOVE_RECURSE "${bt_dir}")
if(NOT bt_status EQUAL 0 OR NOT bt_out MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies (${bt_status}): ${bt_err}")
endif()
# Beside the libraries, what the program cannot do without on a bare system: the opener of
# links and files (xdg-open) and a Hangul font, without which every Korean word of the
# pages and of GTK's own dialogs is drawn as boxes. The colour emoji the pages write as icons
# are recommended (without them the icons are boxes, and nothing else is lost).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, xdg-utils, fonts-noto-cjk | fonts-nanum | fonts-unfonts-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
