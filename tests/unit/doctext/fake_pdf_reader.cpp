// A stand-in for the PDF reader's file, carrying the build identity it is given: the checks
// that pick the reader's file read its notes, never run it.
#include "util/build_note.hpp"

BT_BUILD_NOTE(FAKE_IDENTITY);
