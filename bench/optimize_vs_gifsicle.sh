#!/bin/sh
# Bytes of `zgif optimize` against `gifsicle -O3` on every corpus animation (more
# than one frame), and of `zgif animate --optimize` against `gifsicle -O3` of the
# same frames made by `zgif animate` without it: a made-up screen recording and
# the frames of gifplayer-muybridge.gif. Prints a table with the ratio (zgif /
# gifsicle; at most 1 is the aim) and each program's CPU time. Run by hand;
# needs gifsicle, python3 and GNU time.
#
#     bench/optimize_vs_gifsicle.sh [ZGIF]     (default build/cli/zgif)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
zgif=${1:-build/cli/zgif}
corpus=${ZELK_CORPUS_DIR:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) of a command; its output goes to the file named first.
cpu() {
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

row() {  # name, zgif bytes, gifsicle bytes, zgif cpu, gifsicle cpu
    awk -v n="$1" -v z="$2" -v g="$3" -v zc="$4" -v gc="$5" \
        'BEGIN { printf "%-58s %9d %9d %6.3f %7s %7s\n", n, z, g, z / g, zc, gc }'
}

printf "%-58s %9s %9s %6s %7s %7s\n" file zgif gifsicle ratio "zgif s" "gifs. s"
find "$corpus" -name '*.gif' | sort | while read -r gif; do
    frames=$(gifsicle --info "$gif" 2>/dev/null | grep -c '^  + image' || true)
    [ "$frames" -gt 1 ] || continue
    zc=$(cpu "$zgif" optimize "$gif" "$work/z.gif")
    gc=$(cpu gifsicle -O3 "$gif" -o "$work/g.gif")
    row "${gif#"$corpus"/}" "$(wc -c <"$work/z.gif")" "$(wc -c <"$work/g.gif")" "$zc" "$gc"
done

# Made frames: animate without --optimize is what gifsicle is given.
made() {  # name, folder of PNG frames
    "$zgif" animate "$work/plain.gif" "$2"/*.png
    zc=$(cpu "$zgif" animate "$work/z.gif" "$2"/*.png --optimize)
    gc=$(cpu gifsicle -O3 "$work/plain.gif" -o "$work/g.gif")
    row "$1" "$(wc -c <"$work/z.gif")" "$(wc -c <"$work/g.gif")" "$zc" "$gc"
}
python3 "$here/screen_frames.py" "$work/screen" 60
made "screen recording, 60 frames 640 x 360 (animate --optimize)" "$work/screen"
"$zgif" frames "$corpus/wuffs/gifplayer-muybridge.gif" "$work/muybridge"
made "gifplayer-muybridge.gif's 380 frames (animate --optimize)" "$work/muybridge"
