#!/usr/bin/env bash
# Builds Thalvon and starts the application.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${THALVON_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh" --target Thalvon
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/src/app/Thalvon" "$@"
