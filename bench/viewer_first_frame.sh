#!/bin/bash
# Time from start to the first frame on screen: the viewer against gifview (Debian
# package gifsicle), taken in turn on the same large GIF, each under an Xvfb of
# its own. The GIF is made by our own writer (zgif animate) from a pan across
# harvesters.bmp of the corpus; the time is from the start of the program until
# its window shows something other than an empty window in the picture's place.
#
#     bench/viewer_first_frame.sh [-n FRAMES] [-s WIDTHxHEIGHT] [-r RUNS] [FILE.gif]
#
# Defaults: 1000 frames of 1000 x 850 (the photograph is 859 rows high), 3 runs;
# a FILE.gif given is timed as it is. BUILD (default build) holds zelk-animator
# and zgif. Needs Xvfb, xdotool, xwd, python3 (for the frames) and gifview.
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
# (8, 8) or (0, 0) that is not one flat colour.
first_frame() {
  xs_start "${SCREEN:-1024x768x24}"
  local start end id shot
  start=$(date +%s.%N)
  xs_run "$@"
  for _ in $(seq 1 3000); do
    id=$(xdotool search --onlyvisible --name '' 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then
      shot=$XS_WORK/first.xwd
      if xs_shot "$id" "$shot" 2>/dev/null &&
        [ "$(xs_xwd_region "$shot" 8 8 64 4 | od -An -v -tx1 | tr -s ' \n' '\n\n' | sort -u | wc -l)" -gt 6 ]; then
        break
      fi
    fi
    sleep 0.01
  done
  end=$(date +%s.%N)
  xs_stop
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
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
