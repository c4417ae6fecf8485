#!/usr/bin/env bash
# Builds SondrakeGUI and starts it on the simulated scanner and analyzer
# ("--d"), with a data folder of its own below the build folder: the user's
# own data folder and settings are never read or written. Its "network"
# file keeps every device address on loopback, so nothing the program starts
# sends a packet to any other machine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${SONDRAKE_BUILD_DIR:-$root/build}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display: SondrakeGUI is a desktop program and needs one (DISPLAY or WAYLAND_DISPLAY is unset)." >&2
  echo "run: start it from a desktop session, or under a virtual X server with a window manager: bash scripts/desktop.sh bash scripts/run.sh" >&2
  exit 2
fi

bash "$root/scripts/setup.sh"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Configured once: afterwards Ninja re-runs CMake by itself whenever a
# CMakeLists.txt or another input of the configuration changes, so a second
# start only checks the build and starts the program.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target SondrakeGUI

# The demo's own data, configuration and cache folders.
demo="$build/demo"
data="$demo/data/QEL Technologies/Sondrake2"
mkdir -p "$data" "$demo/config" "$demo/cache"
cat > "$data/network" <<'NETWORK'
# Every device address on loopback: the demo never reaches another machine.
e6_address=127.0.0.1
discovery_address=127.0.0.1
discovery_interfaces=127.0.0.1
NETWORK
# The legacy cipher's key is a user setting that is never shipped: the demo
# gets a key of its own, which deciphers no real device's identity, so that
# the start-up has one to load. A key file already there is kept.
if [ ! -e "$data/legacy_key" ]; then
  printf '%s\n' 'sondrake-demo-key' > "$data/legacy_key"
fi
export XDG_DATA_HOME="$demo/data"
export XDG_CONFIG_HOME="$demo/config"
export XDG_CACHE_HOME="$demo/cache"

echo "run: data folder $data (log.txt is there)"
exec "$build/SondrakeGUI" --d "$@"
