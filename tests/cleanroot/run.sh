#!/usr/bin/env bash
# The installed package on a bare Debian 12 root: nothing but the base system, the .deb (with
# what apt brings for it) and WebKit's WebDriver to drive it. Checks that a link and a file
# open through the system's opener and takes screenshots of the pages' Hangul and emoji and of
# a GTK dialog's Korean words, to be looked at.
#
#   tests/cleanroot/run.sh build/brimtalk_1.0.2_amd64.deb [out-folder]
#
# Needs root (mmdebstrap, chroot and bind mounts) and the Debian mirror; not part of
# `make test`, which runs on the build machine's own system. The screenshots go to
# out-folder (build/cleanroot by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
deb=$(realpath "$1")
out=$(realpath -m "${2:-$top/build/cleanroot}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$out"

work=$(mktemp -d /tmp/bt-cleanroot.XXXXXX)
root="$work/root"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "cleanroot: making a bare bookworm root in $root"
mmdebstrap --quiet --variant=apt --include=ca-certificates,webkit2gtk-driver \
  --customize-hook="copy-in $deb /tmp" \
  --customize-hook="chroot \"\$1\" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Install-Recommends=true /tmp/$(basename "$deb")'" \
  bookworm "$root" "$mirror"

# apt installs a package's Recommends unless told otherwise, as a member's `apt install` does.
# A handler of links and text files that writes down what it was given, as a browser or an
# editor would open it: xdg-open finds it through the member's mimeapps.list.
mkdir -p "$root/usr/share/applications" "$root/root/.config" "$root/usr/local/bin"
cat > "$root/usr/local/bin/bt-probe" <<'PROBE'
#!/bin/sh
echo "$1" >> /tmp/bt-opened.log
PROBE
chmod +x "$root/usr/local/bin/bt-probe"
cat > "$root/usr/share/applications/bt-probe.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=probe
Exec=bt-probe %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;text/plain;
NoDisplay=true
ENTRY
cat > "$root/root/.config/mimeapps.list" <<'LIST'
[Default Applications]
x-scheme-handler/https=bt-probe.desktop
x-scheme-handler/http=bt-probe.desktop
text/plain=bt-probe.desktop
LIST
echo "a text file to open" > "$root/root/probe.txt"

for m in proc sys dev dev/shm tmp/.X11-unix; do
  mkdir -p "$root/$m" "/$m"
  mount --bind "/$m" "$root/$m"
  mounted+=("$root/$m")
done

# The driver and the program run inside the root; the driver's port is on the shared loopback.
cat > "$work/driver" <<WRAP
#!/bin/sh
# xvfb-run's key to the display, where the root can read it.
[ -n "\${XAUTHORITY:-}" ] && cp "\$XAUTHORITY" "$root/root/.Xauthority"
exec chroot "$root" env XAUTHORITY=/root/.Xauthority HOME=/root XDG_CONFIG_HOME=/root/.config XDG_DATA_HOME=/root/.local/share \
  XDG_CACHE_HOME=/root/.cache WebKitWebDriver "\$@"
WRAP
chmod +x "$work/driver"

BT_CLEANROOT="$root" BT_CLEANROOT_DRIVER="$work/driver" BT_CLEANROOT_OUT="$out" \
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" node "$here/check.mjs"
