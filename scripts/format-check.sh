#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the project's .clang-format makes of it, and
# names the files. Format a file with `clang-format -i FILE` (Debian 12's clang-format 14, which
# scripts/deps.sh installs: another version may wrap lines differently).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
if ! command -v clang-format > /dev/null; then
  echo "clang-format is not installed: run scripts/deps.sh"
  exit 1
fi
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
fi
differing=$(printf '%s\0' "${files[@]}" \
  | xargs -0 -n 40 -P "$(nproc)" sh -c 'for f; do clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || echo "$f"; done' sh \
  | sort)
if [ -n "$differing" ]; then
  echo "These files differ from the project's format (clang-format -i FILE mends them):"
  echo "$differing"
  echo "$(echo "$differing" | wc -l) of ${#files[@]} files differ"
  exit 1
fi
echo "${#files[@]} files follow the project's format"
