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
# A style file clang-format cannot read would make every file pass below.
clang-format --dump-config > /dev/null
# One clang-format process per batch of files: starting it costs more than formatting a file, so a
# process a file took minutes on two processors. It goes on past a differing file and names each
# one in its diagnostics ("FILE:LINE:COLUMN: error: code should be clang-formatted").
differing=$(printf '%s\0' "${files[@]}" \
  | xargs -0 -n 200 -P "$(nproc)" sh -c 'clang-format --dry-run --Werror "$@" 2>&1 > /dev/null; true' sh \
  | sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: .*$/\1/p' \
  | sort -u)
if [ -n "$differing" ]; then
  echo "These files differ from the project's format (clang-format -i FILE mends them):"
  echo "$differing"
  echo "$(echo "$differing" | wc -l) of ${#files[@]} files differ"
  exit 1
fi
echo "${#files[@]} files follow the project's format"
