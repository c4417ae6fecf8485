#!/usr/bin/env bash
# Runs a command on a private X server with a window manager on it, as every
# user's desktop has one: GTK maps, realises and places windows differently
# when a manager answers, and the program and its tests must work there.
#
#   bash scripts/desktop.sh COMMAND [ARG...]
#
# Starts Xvfb (1280x1024x24, or SONDRAKE_DESKTOP_SCREEN, e.g. 1024x600x24 for
# a netbook's screen) on a free display, then openbox on it, waits
# until openbox has taken the screen (bounded), runs COMMAND with DISPLAY set
# and returns its exit status. Both servers end with the command.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "desktop: usage: desktop.sh COMMAND [ARG...]" >&2
  exit 2
fi

if [ "${SONDRAKE_DESKTOP_INNER:-}" != 1 ]; then
  export SONDRAKE_DESKTOP_INNER=1
  exec xvfb-run -a -s "-screen 0 ${SONDRAKE_DESKTOP_SCREEN:-1280x1024x24}" bash "${BASH_SOURCE[0]}" "$@"
fi
unset SONDRAKE_DESKTOP_INNER

ready=$(mktemp -u "${TMPDIR:-/tmp}/sondrake-wm.XXXXXX")
# A configuration of our own, so the user's or the system's menus and
# autostart never run here; --startup runs once openbox manages the screen.
config=$(mktemp -d "${TMPDIR:-/tmp}/sondrake-openbox.XXXXXX")
mkdir -p "$config/openbox"
if [ -f /etc/xdg/openbox/rc.xml ]; then
  cp /etc/xdg/openbox/rc.xml "$config/openbox/rc.xml"
fi
XDG_CONFIG_HOME="$config" openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  rm -rf "$ready" "$config"
}
trap cleanup EXIT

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
