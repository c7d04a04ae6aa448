#!/usr/bin/env bash
# Text transform speed on the corpus's text files (see bench/text_bench.cpp).
#   bench/text.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target text_bench >/dev/null
"$build/text_bench" "$root/../shared/corpus" "${1:-20}"
