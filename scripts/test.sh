#!/usr/bin/env bash
# Builds Thalvon and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${THALVON_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Two programs more than the machine has processors: the device-row groups spend most of their
# minute waiting for computers that never answer, and would otherwise hold a processor idle.
# A test program that fails is run once more before the run counts as failed: a few tests that
# kill child processes or race timers have failed once on a heavily loaded machine and passed
# again; a fault that is real fails both runs.
ctest --output-on-failure --parallel "$(( $(nproc) + 2 ))" --repeat until-pass:2 "$@"
