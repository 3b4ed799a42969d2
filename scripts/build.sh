#!/usr/bin/env bash
# Configures and builds Thalvon into build/ (or $THALVON_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${THALVON_BUILD_DIR:-$here/build}"
bash "$here/scripts/deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths are hashed relative to the checkout, so several checkouts of the tree share one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
if [ ! -f "$build/build.ninja" ]; then
  # Optimised without debug information by default: debug information adds about a fifth to every
  # compile and makes the static libraries and links several times larger, which a clean build on a
  # small machine cannot afford. THALVON_BUILD_TYPE=RelWithDebInfo gives a build to debug.
  # THALVON_PCH=ON precompiles the common headers: for builds from nothing (CI); off here, since
  # precompiled headers keep the compiler cache from sharing compiles between checkouts.
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${THALVON_BUILD_TYPE:-Release}" \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTHALVON_PCH="${THALVON_PCH:-OFF}"
fi
cmake --build "$build" --parallel "$(nproc)" "$@"
