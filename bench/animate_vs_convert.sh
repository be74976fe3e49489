#!/bin/sh
# Whole-process time of `zgif animate` against ImageMagick's convert on the same
# 30 PNG frames of 480 x 270 (a pan across harvesters.bmp), taken in turn, and
# the sizes of both GIFs. Run by hand; needs python3, ImageMagick and GNU time.
#
#     bench/animate_vs_convert.sh [ZGIF [RUNS]]     (default build/cli/zgif, 5 runs)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
zgif=${1:-build/cli/zgif}
runs=${2:-5}
corpus=${ZELK_CORPUS_DIR:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/pan_frames.py" "$corpus/wuffs/harvesters.bmp" "$work/frames" 30 480 270
i=0
while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "zgif animate      %e s wall, %U s user, %S s sys" \
        "$zgif" animate "$work/zgif.gif" "$work"/frames/*.png
    /usr/bin/time -f "convert           %e s wall, %U s user, %S s sys" \
        convert -delay 10 -loop 0 "$work"/frames/*.png "$work/convert.gif"
    i=$((i + 1))
done
echo "sizes: zgif $(wc -c <"$work/zgif.gif") bytes, convert $(wc -c <"$work/convert.gif") bytes"
"$zgif" animate "$work/optimized.gif" "$work"/frames/*.png --optimize
echo "zgif --optimize: $(wc -c <"$work/optimized.gif") bytes"
