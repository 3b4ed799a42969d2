#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-connectivity-dev qt6-serialport-dev qt6-svg-dev qt6-pdf-dev
  qt6-qpa-plugins
  libsqlite3-dev libpugixml-dev libxml2-dev libxml2-utils poppler-utils fonts-urw-base35 libzip-dev libssl-dev libexiv2-dev exiv2 iso-flags-svg iso-codes
  libhidapi-dev libusb-1.0-0-dev libftdi1-dev libavahi-client-dev qtkeychain-qt6-dev
  autoconf automake libtool
  xdg-utils
  python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
# The fuzzing build (THALVON_FUZZ=1, the "fuzz" preset) needs clang and its libFuzzer runtime.
if [ "${THALVON_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# The test that clang compiles what the fuzz targets compile needs clang itself; it is skipped
# without it, unless THALVON_REQUIRE_CLANG=1 (CI), which installs it here.
if [ "${THALVON_REQUIRE_CLANG:-0}" = 1 ]; then
  packages+=(clang)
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

# libdivecomputer talks to most dive computers. Debian 12 has no package of it, so when pkg-config
# does not find it, it is built from a source snapshot: LIBDIVECOMPUTER_SOURCE (a source folder or
# a .tar.gz of one), else the libdivecomputer-*.tar.gz in the vendor folder beside the checkout
# (../shared/vendor). It is installed as a shared library under LIBDIVECOMPUTER_PREFIX
# (/usr/local unless given), where pkg-config and the loader find it. Nothing is downloaded.
# Without a source the build goes on without it, and those computers' downloads say so (unless
# THALVON_REQUIRE_LIBDIVECOMPUTER=1, as CI sets: then that is an error).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
libdc_wanted='libdivecomputer >= 0.9'
libdc_prefix="${LIBDIVECOMPUTER_PREFIX:-/usr/local}"
export PKG_CONFIG_PATH="$libdc_prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
if ! pkg-config --exists "$libdc_wanted"; then
  source_path="${LIBDIVECOMPUTER_SOURCE:-}"
  if [ -z "$source_path" ]; then
    for candidate in "$here"/../shared/vendor/libdivecomputer-*.tar.gz; do
      [ -f "$candidate" ] && source_path="$candidate"
    done
  fi
  if [ -z "$source_path" ] || [ ! -e "$source_path" ]; then
    echo "libdivecomputer is not installed and no source of it was found (set LIBDIVECOMPUTER_SOURCE);"
    if [ "${THALVON_REQUIRE_LIBDIVECOMPUTER:-0}" = 1 ]; then
      exit 1
    fi
    echo "Thalvon builds without it, and downloads from most dive computers will say it is missing."
  else
    SUDO=""
    if [ "$(id -u)" -ne 0 ] && [ ! -w "$libdc_prefix" ]; then SUDO="sudo"; fi
    # One build at a time on a machine: a second checkout waits, then finds it installed.
    exec 9>"${TMPDIR:-/tmp}/thalvon-libdivecomputer.lock"
    flock 9
    if ! pkg-config --exists "$libdc_wanted"; then
      echo "Building libdivecomputer from $source_path into $libdc_prefix"
      work="$(mktemp -d)"
      trap 'rm -rf "$work"' EXIT
      if [ -d "$source_path" ]; then
        cp -a "$source_path/." "$work/src"
      else
        mkdir "$work/src"
        tar -xzf "$source_path" -C "$work/src" --strip-components=1
      fi
      (
        cd "$work/src"
        autoreconf -fi > "$work/autoreconf.log" 2>&1 || { cat "$work/autoreconf.log"; exit 1; }
        # Thalvon hands libdivecomputer its own serial, USB-HID and Bluetooth streams, so the
        # library needs no Bluetooth stack of its own; its examples and manual are left out.
        ./configure --prefix="$libdc_prefix" --disable-static --enable-shared --disable-examples \
            --disable-doc --without-bluez --with-hidapi=hidapi-hidraw > "$work/configure.log" 2>&1 \
          || { cat "$work/configure.log"; exit 1; }
        make -j"${THALVON_JOBS:-$(nproc)}" > "$work/make.log" 2>&1 || { tail -50 "$work/make.log"; exit 1; }
        $SUDO make install > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
      )
      if [ "$libdc_prefix" = /usr/local ] || [ "$libdc_prefix" = /usr ]; then
        $SUDO ldconfig
      fi
      pkg-config --modversion libdivecomputer
    fi
    flock -u 9
  fi
fi
