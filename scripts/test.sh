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
# A failing test program fails the run: every test waits for events, not for the machine's pace,
# and the suite passes five runs in a row while a second copy of it runs beside it.
ctest --output-on-failure --parallel "$(( $(nproc) + 2 ))" "$@"
