#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# This is the command CI runs (.ci/run) on a fresh clone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${SONDRAKE_BUILD_DIR:-$root/build}"
jobs=$(nproc)

t0=$(date +%s)
bash "$root/scripts/setup.sh"

# ccache keyed on paths relative to the checkout, so that a clone in another
# folder reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

t1=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
t2=$(date +%s)

# Display tests (wx windows, OpenGL on Mesa) need an X server: every test runs
# under one private Xvfb with a window manager on it, as on a user's desktop.
# Twice as many tests as processors run at once: most of a test's time is
# waiting (on a fake device's reply, a timeout, the display's turn), not
# computing. Measured on two cores: the suite in 200 s instead of 263 s.
status=0
bash "$root/scripts/desktop.sh" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$((jobs * 2))" || status=$?
t3=$(date +%s)

echo "== times: setup $((t1 - t0)) s, build $((t2 - t1)) s, tests $((t3 - t2)) s, total $((t3 - t0)) s"
command -v ccache >/dev/null && ccache --show-stats 2>/dev/null | grep -E -i 'hit|miss' | head -4 || true
exit $status
