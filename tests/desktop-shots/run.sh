#!/usr/bin/env bash
# Screenshots of a toast on the desktops whose compositors place no window of ours: sway
# (headless; mako draws the desktop's notice, grim takes the picture) and weston (headless
# with Xwayland; notification-daemon draws it, weston's screenshooter takes it). The program
# runs natively on Wayland in both. Writes <build>/screenshots/desktop/toast-{sway,weston}.png.
#
#   tests/desktop-shots/run.sh [build folder]
#
# sway refuses to run as root: as root it runs as $SWAY_USER (default nobody).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
OUT="$BUILD/screenshots/desktop"
mkdir -p "$OUT"
HERE=tests/desktop-shots
export BRIMTALK_BINARY_DIR="$BUILD" NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1

work=$(mktemp -d /tmp/bt-shots-XXXXXX)
chmod 711 "$work"  # the sway user reaches its own runtime folder inside
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # wait_for <path>: up to 20 s
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "run.sh: $1 did not appear" >&2
  return 1
}

shot_sway() {
  local rt="$work/sway" as=()
  mkdir -p "$rt"
  chmod 700 "$rt"
  printf 'output HEADLESS-1 resolution 1280x800 bg #2e3440 solid_color\nxwayland disable\n' >"$work/sway.conf"
  chmod 644 "$work/sway.conf"
  if [ "$(id -u)" -eq 0 ]; then
    chown "${SWAY_USER:-nobody}" "$rt"
    as=(runuser -u "${SWAY_USER:-nobody}" --)
  fi
  "${as[@]}" env -i PATH=/usr/bin:/bin HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
  pids+=($!)
  wait_for "$rt/wayland-1"
  dbus-run-session -- bash -c '
    export XDG_RUNTIME_DIR="$1" WAYLAND_DISPLAY="$1/wayland-1" GDK_BACKEND=wayland DISPLAY=
    mako --anchor bottom-right --default-timeout 0 --font "NanumGothic 11" & mako=$!
    node "$2/show_toast.mjs" grim "$3/toast-sway.png"
    kill $mako' _ "$rt" "$HERE" "$OUT"
}

shot_weston() {
  local rt="$work/weston"
  mkdir -p "$rt" /tmp/.X11-unix
  chmod 700 "$rt"
  chmod 1777 /tmp/.X11-unix 2>/dev/null || true
  XDG_RUNTIME_DIR="$rt" weston --debug --backend=headless-backend.so --use-pixman --width=1280 --height=800 \
    --socket=wayland-shots --xwayland >"$work/weston.log" 2>&1 &
  pids+=($!)
  wait_for "$rt/wayland-shots"
  local display
  for _ in $(seq 100); do
    display=$(grep -o 'xserver listening on display :[0-9]*' "$work/weston.log" | awk '{print $NF}') || true
    [ -n "$display" ] && break
    sleep 0.1
  done
  dbus-run-session -- bash -c '
    export XDG_RUNTIME_DIR="$1" WAYLAND_DISPLAY=wayland-shots
    # notification-daemon places its popups itself: an override-redirect X window on Xwayland.
    GDK_BACKEND=x11 DISPLAY="$4" /usr/lib/notification-daemon/notification-daemon --replace & daemon=$!
    for _ in $(seq 100); do  # until it holds the notices name, up to 10 s
      gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications | grep -q true && break
      sleep 0.1
    done
    cd "$5" && GDK_BACKEND=wayland DISPLAY= node "$2/show_toast.mjs" weston-screenshooter
    kill $daemon' _ "$rt" "$(realpath "$HERE")" "$OUT" "$display" "$work"
  mv "$(ls -t "$work"/wayland-screenshot-*.png | head -1)" "$OUT/toast-weston.png"
}

shot_sway
shot_weston
echo "run.sh: $OUT/toast-sway.png $OUT/toast-weston.png"
