#!/usr/bin/env bash
# Audio decoding speed (MB/s of PCM output) at each model level and of one
# prediction filter at orders 8 and 96.
#   bench/audio.sh [RUNS]   (default 5; medians shown)
# Uses speech made with espeak-ng and sox when both are installed, else a
# synthetic tone with noise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target audio_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-audio-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input=()
if command -v espeak-ng >/dev/null && command -v sox >/dev/null; then
  text="The audio decoder rebuilds every sample from its prediction residual. "
  espeak-ng -w "$work/speech.wav" "$text$text$text$text$text$text$text$text" 2>/dev/null
  # Speech at 44.1 kHz stereo, the second channel delayed a little.
  sox "$work/speech.wav" -r 44100 -b 16 "$work/mono.wav"
  sox "$work/mono.wav" "$work/late.wav" delay 0.01
  sox -M "$work/mono.wav" "$work/late.wav" "$work/speech44.wav" trim 0 30
  input=("$work/speech44.wav")
  echo "input: espeak-ng speech, 16-bit stereo 44.1 kHz"
else
  echo "input: synthetic tone with noise, 16-bit stereo 44.1 kHz (espeak-ng or sox missing)"
fi
"$build/audio_bench" "${input[@]}" "$runs"
