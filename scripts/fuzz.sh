#!/usr/bin/env bash
# Runs every fuzz harness far longer than CTest does, under AddressSanitizer
# and UndefinedBehaviorSanitizer: scripts/fuzz.sh [iterations] [harness ...]
# It builds the harnesses in the sanitizer build folder of the README,
# build-asan, configured the same way, so that the suite under the
# sanitizers and the fuzz runs share one build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
iterations="${1:-1000000}"
shift || true
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONDRAKE_SANITIZE=address,undefined -DSONDRAKE_BUILD_BENCHMARKS=OFF
cd "$build"
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  # A harness CTest runs in shards (<name>.shard_K) is run here once, whole.
  mapfile -t harnesses < <(ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/\.shard_[0-9]*$//' | sort -u)
fi
# Only the harnesses: the rest of the tree is built when the suite is.
cmake --build "$build" --target "${harnesses[@]}"
for h in "${harnesses[@]}"; do
  exe=$(find "$build/tests" -type f -name "$h" -perm -u+x | head -1)
  # The seed folders CTest gives the harness (its corpus, and fixtures kept
  # beside their tests): the command after "--iterations <n>".
  command=$(ctest -N -V -R "^$h(\.shard_0)?\$" | sed -n 's/^.*Test command: //p' | head -1)
  eval "command=($command)"
  # Without the shard's part, so that the run covers the whole series.
  for i in "${!command[@]}"; do
    if [ "${command[$i]}" = --shard ]; then
      unset 'command[i]' 'command[i+1]'
    fi
  done
  command=("${command[@]}")
  echo "== $h"
  ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1 "$exe" --iterations "$iterations" --seed "$RANDOM" "${command[@]:3}"
done
