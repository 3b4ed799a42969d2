#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-connectivity-dev qt6-serialport-dev qt6-svg-dev qt6-pdf-dev
  qt6-qpa-plugins
  libsqlite3-dev libpugixml-dev libxml2-dev libxml2-utils poppler-utils fonts-urw-base35 libzip-dev libssl-dev libexiv2-dev exiv2 iso-flags-svg iso-codes
  libhidapi-dev libusb-1.0-0-dev libftdi1-dev libavahi-client-dev qtkeychain-qt6-dev
  xdg-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
# The fuzzing build (THALVON_FUZZ=1, the "fuzz" preset) needs clang and its libFuzzer runtime.
if [ "${THALVON_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
