#!/bin/bash
# Time from start to the first frame on screen: the viewer against gifview (Debian
# package gifsicle), taken in turn on the same large GIF, each under an Xvfb of
# its own. The GIF is made by our own writer (zgif animate) from a pan across
# harvesters.bmp of the corpus (mirrored at its edges for frames larger than
# the photograph); the time is from the start of the program until its window
# shows something other than an empty window in the picture's place.
#
#     bench/viewer_first_frame.sh [-n FRAMES] [-s WIDTHxHEIGHT] [-r RUNS] [FILE.gif]
#
# Defaults: 1000 frames of 1000 x 850 (the photograph is 859 rows high), 3 runs;
# a FILE.gif given is timed as it is. BUILD (default build) holds zelk-animator
# and zgif. Needs Xvfb, xdotool (for tests/viewer/xsession.sh), python3 (the
# frames, and the watch of the screen through libX11) and gifview.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
corpus=${ZELK_CORPUS_DIR:-$root/../shared/corpus}
frames=1000
size=1000x850
runs=3
while getopts "n:s:r:" opt; do
  case $opt in
    n) frames=$OPTARG ;;
    s) size=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
. "$root/tests/viewer/xsession.sh"
work=$(mktemp -d)
gif=${1:-}
if [ -z "$gif" ]; then
  gif=$work/big.gif
  python3 "$root/bench/pan_frames.py" "$corpus/wuffs/harvesters.bmp" "$work/frames" "$frames" "${size%x*}" "${size#*x}" >/dev/null
  "$build/cli/zgif" animate "$gif" "$work"/frames/*.png --delay 40 >/dev/null
  rm -rf "$work/frames"
fi
echo "$(basename "$gif"): $(stat -c %s "$gif") bytes, $("$build/cli/zgif" info "$gif" | head -1)"

# Seconds from the start of COMMAND... until a visible window shows a picture at
# (8, 8) that is not one flat colour. One process watches the X server
# (first_frame_poll.py) every 2 ms: a shell loop of xdotool and xwd started a
# dozen processes per look, which cost the program under test CPU and put a floor
# of tenths of a second under every figure.
first_frame() {
  xs_start "${SCREEN:-1024x768x24}"
  python3 "$root/bench/first_frame_poll.py" --timeout "${TIMEOUT:-120}" "$@" || echo "nan"
  xs_stop
}

ours=()
theirs=()
for ((i = 0; i < runs; ++i)); do
  ours+=("$(first_frame "$build/viewer/zelk-animator" "$gif")")
  command -v gifview >/dev/null && theirs+=("$(first_frame gifview -a "$gif")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "zelk-animator: $(median "${ours[@]}") s (runs: ${ours[*]})"
if [ ${#theirs[@]} -gt 0 ]; then
  echo "gifview:       $(median "${theirs[@]}") s (runs: ${theirs[*]})"
  awk -v a="$(median "${ours[@]}")" -v b="$(median "${theirs[@]}")" 'BEGIN { printf "ratio ours / gifview: %.3f\n", a / b }'
else
  echo "gifview: not installed (package gifsicle)"
fi
rm -rf "$work"
