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
# Tests that read the shared fixtures skip when they are absent (a newcomer's checkout); each test
# program writes the ones it skipped into this report, which is summed up at the end.
skipped_report="$(mktemp)"
trap 'rm -f "$skipped_report"' EXIT
export THALVON_SKIP_REPORT="$skipped_report"
status=0
ctest --output-on-failure --parallel "$(( $(nproc) + 2 ))" "$@" || status=$?
skipped="$(sort -u "$skipped_report" | wc -l)"
if [ "$skipped" -gt 0 ]; then
  echo "$skipped tests were skipped: the shared fixtures are absent" \
    "(${THALVON_SHARED_FIXTURES:-the folder ../shared/fixtures beside the checkout});" \
    "set THALVON_SHARED_FIXTURES to their folder to run them."
fi
# The check that clang compiles what the fuzz targets compile needs clang (CI requires it).
if ! command -v "${THALVON_CLANG:-clang++}" > /dev/null; then
  echo "clang++ is not installed: fuzz_targets_compile_with_clang was skipped" \
    "(THALVON_REQUIRE_CLANG=1 bash scripts/deps.sh installs it)."
fi
exit "$status"
