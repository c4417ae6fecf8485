#!/usr/bin/env bash
# Runs a command on a private X server with a window manager on it, as every
# user's desktop has one: GTK maps, realises and places windows differently
# when a manager answers, and the program and its tests must work there.
#
#   bash scripts/desktop.sh COMMAND [ARG...]
#
# Starts Xvfb (1280x1024x24, or SONDRAKE_DESKTOP_SCREEN, e.g. 1024x600x24 for
# a netbook's screen) on a display it picks, then openbox on it, waits
# until openbox has taken the screen (bounded), runs COMMAND with DISPLAY set
# and returns its exit status. Both servers end with the command.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "desktop: usage: desktop.sh COMMAND [ARG...]" >&2
  exit 2
fi

# The X server picks a free display itself (-displayfd) and writes its
# number once it takes connections: desktops started side by side (the
# test suite starts many at once) never share one, as they could when
# each guessed a free number first (xvfb-run -a), and the later openbox
# then found the other's manager and ended. Clients connect with a cookie
# of this desktop's own, as xvfb-run gave them.
work=$(mktemp -d "${TMPDIR:-/tmp}/sondrake-desktop.XXXXXX")
cookie=$(mcookie)
touch "$work/server" "$work/client"
xauth -q -f "$work/server" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp \
  -screen 0 "${SONDRAKE_DESKTOP_SCREEN:-1280x1024x24}" 3>"$work/display" >/dev/null 2>&1 &
server=$!
wm=
cleanup() {
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 1 400); do
  grep -q . "$work/display" 2>/dev/null && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "desktop: the X server ended before it took connections" >&2
    exit 3
  fi
  sleep 0.05
done
if ! grep -q . "$work/display" 2>/dev/null; then
  echo "desktop: the X server did not take connections within 20 s" >&2
  exit 3
fi
export DISPLAY=":$(head -n 1 "$work/display")"
export XAUTHORITY="$work/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

ready="$work/wm-ready"
# A configuration of our own, so the user's or the system's menus and
# autostart never run here; --startup runs once openbox manages the screen.
config="$work/config"
mkdir -p "$config/openbox"
if [ -f /etc/xdg/openbox/rc.xml ]; then
  cp /etc/xdg/openbox/rc.xml "$config/openbox/rc.xml"
fi
XDG_CONFIG_HOME="$config" openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!

for _ in $(seq 1 200); do
  [ -e "$ready" ] && break
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "desktop: openbox ended before it managed the screen" >&2
    exit 3
  fi
  sleep 0.05
done
if [ ! -e "$ready" ]; then
  echo "desktop: openbox did not manage the screen within 10 s" >&2
  exit 3
fi

status=0
"$@" || status=$?
exit $status
