#!/usr/bin/env bash
# The main window's room list under load in the real app: drawing 2,000 and 10,000 rooms, the
# worst name-filter keystroke against one frame, and a burst of 1,000 messages with the sound
# against the same burst without it (private Xvfb and session bus).
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/roomlist/roomlist.mjs
