#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libwxgtk3.2-dev libwxgtk-gl3.2-1
  libopencv-dev libopencv-contrib-dev
  libboost1.81-dev libboost-system1.81-dev libboost-stacktrace1.81-dev
  libfmt-dev nlohmann-json3-dev
  libantlr4-runtime-dev antlr4
  libfreetype-dev libstb-dev libbotan-2-dev libepoxy-dev
  libusb-1.0-0-dev libudev-dev
  libzip-dev zipcmp zipmerge ziptool
  libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool libgl1-mesa-dri libglx-mesa0 libegl-mesa0 mesa-utils
  fonts-dejavu-core fonts-liberation2 fonts-symbola
  clang libclang-rt-14-dev lld
  iproute2
  locales-all
)

# One query for the whole list: a run that finds everything present costs a
# single dpkg start. A name dpkg has never heard of prints nothing (and makes
# the query fail), so whatever is not reported installed counts as missing.
declare -A installed=()
while read -r name want flag status; do
  if [ "$want $flag $status" = "install ok installed" ]; then
    installed["$name"]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
