# Where an installed program's files go, relative to the install prefix. The program finds
# its module folder from its own location at run time (util/own_executable.hpp), so the two
# folders are fixed here and only their relation is compiled in.
set(BRIMTALK_INSTALL_BINDIR bin)
set(BRIMTALK_INSTALL_MODULEDIR lib/brimtalk)
file(RELATIVE_PATH BRIMTALK_MODULE_DIR_FROM_PROGRAM /prefix/${BRIMTALK_INSTALL_BINDIR} /prefix/${BRIMTALK_INSTALL_MODULEDIR})
