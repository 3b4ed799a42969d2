#!/usr/bin/env bash
# Fuzzes one dive decoder or file reader with libFuzzer:  bash scripts/fuzz.sh <name> [seconds]
# (decoders: the folders of tests/fuzz/corpus; readers: those of tests/fuzz/readers/corpus). Builds the "fuzz" preset (clang, address and
# undefined-behaviour sanitizers) into build/fuzz, grows a working corpus in
# build/fuzz/work/<decoder> from the repository's, and leaves crashing or slow inputs in
# build/fuzz/findings/<decoder>/. Runs at low priority; THALVON_JOBS limits the build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
decoder="${1:?usage: fuzz.sh <decoder or reader> [seconds]}"
seconds="${2:-600}"
corpus="$here/tests/fuzz/corpus/$decoder"
target="fuzz_$decoder"
target_dir="tests/fuzz"
max_len=8192
if [ ! -d "$corpus" ]; then
  corpus="$here/tests/fuzz/readers/corpus/$decoder"
  target="fuzz_reader_${decoder}_target"
  target_dir="tests/fuzz/readers"
  # Whole files: room for a few dives of a real log.
  max_len="${THALVON_FUZZ_MAX_LEN:-65536}"
fi
# A reader of text formats has a dictionary of the names it looks for (tests/fuzz/readers/dict).
dict=()
if [ -f "$here/tests/fuzz/readers/dict/$decoder.dict" ]; then
  dict=(-dict="$here/tests/fuzz/readers/dict/$decoder.dict")
fi
[ -d "$corpus" ] || { echo "no corpus for $decoder in tests/fuzz/corpus or tests/fuzz/readers/corpus"; exit 2; }

THALVON_FUZZ=1 bash "$here/scripts/deps.sh"
build="$here/build/fuzz"
[ -f "$build/build.ninja" ] || cmake --preset fuzz -S "$here" > /dev/null
nice -n 10 cmake --build "$build" --target "$target" --parallel "${THALVON_JOBS:-4}"

work="$build/work/$decoder"
findings="$build/findings/$decoder"
mkdir -p "$work" "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec nice -n 10 "$build/$target_dir/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=2 \
  -rss_limit_mb=1024 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$findings/" "$work" "$corpus"
