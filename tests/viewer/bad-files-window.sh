#!/bin/bash
# The viewer in a real window, as a user meets bad files and the frame field:
# a wide animation of many frames shows whole beside the column; typing 12 in
# the frame field and pressing the up arrow shows frame 13, and the field says
# so; Ctrl+C with the focus in the field copies the animation; a file of 1000
# frames claiming 16384 x 16384 gives exactly one box and the animation shown
# before plays on; an empty file says that it is empty. Then what only a real
# keyboard and window system show: Ctrl+plus typed (plus needs Shift) zooms, and
# a right click on the animation opens its menu, which Esc closes.
#
# Usage: bad-files-window.sh VIEWER WIDE.gif
# WIDE.gif: wider than 280 pixels, at least 15 frames, each different from the
# next in its last 14 rows, a black last column (gifplayer-muybridge.gif of the
# corpus). Only waits with generous limits; it never depends on exact timing.
set -euo pipefail
viewer=$1
wide=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xsession.sh
. "$here/xsession.sh"
command -v xclip >/dev/null || xs_fail "xclip is missing (Debian package xclip)"

# Logical screen width and height of a GIF (bytes 6..9, little-endian).
gif_size() { od -An -tu1 -j6 -N4 "$1" | awk '{ print $1 + 256 * $2, $3 + 256 * $4 }'; }
read -r pw ph <<<"$(gif_size "$wide")"
# The picture's last 14 rows, where each frame of the file differs from the next
# (a progress bar): few enough rows for a quick digest.
band=(8 $((8 + ph - 14)) "$pw" 14)

# Opens a file through the dialog, typed into its file name field.
open_through_dialog() {
  xs_click "$win" "$((cw - 70))" "$((ch - 256))"  # ОТКРЫТЬ, 272 px above the bottom
  local dialog
  dialog=$(xs_wait_window '^Открыть GIF' 30)
  sleep 0.5
  xdotool windowfocus --sync "$dialog" type --delay 10 "$1"
  xdotool key --clearmodifiers Return
}

# Number of visible windows whose title matches.
count_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }

wait_no_window() {
  for _ in $(seq 1 50); do
    [ "$(count_windows "$1")" -eq 0 ] && return 0
    sleep 0.2
  done
  return 1
}

xs_start
xs_run "$viewer" "$wide"
win=$(xs_wait_window 'ZELK GIF Animator' 30)
sleep 1
read -r _ _ cw ch <<<"$(xs_geometry "$win")"
xs_log "window ${cw}x${ch} for a picture of ${pw}x${ph}"

# A wide file whole: the window holds the picture and the column beside it
# (133 px from the right edge), and the picture's last column (a black border in
# every frame of the file) shows at its own place, the window's colour after it.
[ "$cw" -ge $((8 + pw + 8 + 133)) ] && [ "$ch" -ge $((8 + ph + 8)) ] ||
  xs_fail "the window (${cw}x${ch}) does not hold the picture (${pw}x${ph}) beside the column"
for y in 8 $((8 + ph / 2)) $((8 + ph - 1)); do
  [ "$(xs_pixel "$win" $((8 + pw - 1)) "$y")" = 000000 ] || xs_fail "the picture's right end at row $y is hidden"
  [ "$(xs_pixel "$win" $((8 + pw + 3)) "$y")" != 000000 ] || xs_fail "the picture is wider than its own size"
done
xs_wait_change "$win" "${band[@]}" 15 || xs_fail "the picture does not move"
xs_log "wide file: the whole picture shows beside the column"

# The frame field: typed 12, then the up arrow shows frame 13 and the field says
# 13. The group "Показ кадра" lies 132 px from the right and 120 px from the bottom.
field=($((cw - 132 + 28)) $((ch - 120 + 38)))
up_arrow=($((cw - 132 + 59)) $((ch - 120 + 31)))
xs_click "$win" "${field[@]}"
xs_key "$win" ctrl+a
xdotool type --delay 50 "12"
sleep 0.3
xs_click "$win" "${up_arrow[@]}"
sleep 0.5
after_arrow=$(xs_region_digest "$win" "${band[@]}")
xs_click "$win" "${field[@]}"
xs_key "$win" ctrl+a ctrl+c
for _ in $(seq 1 25); do
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = 13 ] && break
  sleep 0.2
done
[ "$(xclip -selection clipboard -o 2>/dev/null)" = 13 ] ||
  xs_fail "the field reads '$(xclip -selection clipboard -o 2>/dev/null)' after 12 and the up arrow, not 13"
xdotool type --delay 50 "13"
xdotool key --clearmodifiers Return
sleep 0.5
[ "$(xs_region_digest "$win" "${band[@]}")" = "$after_arrow" ] ||
  xs_fail "the up arrow after 12 did not show frame 13"
xs_key "$win" ctrl+a
xdotool type --delay 50 "14"
sleep 0.5
[ "$(xs_region_digest "$win" "${band[@]}")" != "$after_arrow" ] || xs_fail "frame 14 looks like frame 13"
xs_log "frame field: 12, up arrow: 13, in the field and on screen"

# Ctrl+C with the focus in the field and nothing selected: the animation.
xs_click "$win" "${field[@]}"
xdotool key --clearmodifiers End ctrl+c
copied=$XS_WORK/copied.gif
for _ in $(seq 1 50); do
  xclip -selection clipboard -t image/gif -o >"$copied" 2>/dev/null && [ -s "$copied" ] && break
  sleep 0.2
done
[ "$(head -c 3 "$copied" 2>/dev/null)" = GIF ] || xs_fail "no image/gif on the clipboard after Ctrl+C in the field"
xs_log "Ctrl+C in the field: image/gif, $(stat -c %s "$copied") bytes"

# Playing again for the bad files.
xs_click "$win" $((cw - 70)) $((ch - 215))  # ПУСК
xs_wait_change "$win" "${band[@]}" 15 || xs_fail "ПУСК does not play"

# The bomb: 1000 frames of 16384 x 16384 in 14 bytes each, a logical screen as
# large, a global table of two colours.
bomb=$XS_WORK/bomb.gif
{
  printf 'GIF89a\000\100\000\100\200\000\000\000\000\000\377\377\377'
  for _ in $(seq 1 1000); do printf '\054\000\000\000\000\000\100\000\100\000\002\001\054\000'; done
  printf ';'
} >"$bomb"
xs_log "bomb: $(stat -c %s "$bomb") bytes"
open_through_dialog "$bomb"
box=$(xs_wait_window '^Ошибка$' 30)
sleep 2
[ "$(count_windows '^Ошибка$')" -eq 1 ] || xs_fail "$(count_windows '^Ошибка$') boxes for the bomb, not one"
xs_wait_change "$win" "${band[@]}" 15 || xs_fail "the animation shown before stopped behind the box"
xs_key "$box" Return
wait_no_window '^Ошибка$' || xs_fail "the box stays"
sleep 2
[ "$(count_windows '^Ошибка$')" -eq 0 ] || xs_fail "another box after the first"
xs_wait_change "$win" "${band[@]}" 15 || xs_fail "the animation shown before is gone after the bomb"
[ "$(grep -c 'zelk-animator: .*MiB' "$XS_WORK/app.log")" -eq 1 ] ||
  xs_fail "not one error about memory: $(cat "$XS_WORK/app.log")"
xs_log "bomb: one box, $(grep 'MiB' "$XS_WORK/app.log"); the animation plays on"

# An empty file.
empty=$XS_WORK/empty.gif
: >"$empty"
open_through_dialog "$empty"
box=$(xs_wait_window '^Ошибка$' 30)
for _ in $(seq 1 50); do
  grep -q 'empty.gif» пуст' "$XS_WORK/app.log" && break
  sleep 0.2
done
grep -q 'empty.gif» пуст' "$XS_WORK/app.log" || xs_fail "no message for the empty file: $(cat "$XS_WORK/app.log")"
xs_key "$box" Return
wait_no_window '^Ошибка$' || xs_fail "the box stays"
xs_wait_change "$win" "${band[@]}" 15 || xs_fail "the animation shown before is gone after the empty file"
xs_log "empty file: $(grep 'пуст' "$XS_WORK/app.log")"

# Paused, the picture's bottom rows give way to the bars of a picture twice as large.
xs_key "$win" space
sleep 1
bottom=(8 $((8 + ph - 12)) 100 6)
before=$(xs_region_digest "$win" "${bottom[@]}")
xs_key "$win" ctrl+plus
sleep 1
[ "$(xs_region_digest "$win" "${bottom[@]}")" != "$before" ] || xs_fail "Ctrl+plus typed does not zoom"
xs_key "$win" ctrl+0
sleep 1
[ "$(xs_region_digest "$win" "${bottom[@]}")" = "$before" ] || xs_fail "Ctrl+0 does not give the actual size back"
xs_log "Ctrl+plus and Ctrl+0 from the keyboard: zoomed and back"

windows() { xdotool search --onlyvisible --pid "$XS_APP_PID" 2>/dev/null | wc -l; }
alone=$(windows)
xs_click "$win" 40 40 3
for _ in $(seq 1 50); do [ "$(windows)" -gt "$alone" ] && break; sleep 0.1; done
[ "$(windows)" -gt "$alone" ] || xs_fail "a right click on the animation opens no menu"
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do [ "$(windows)" -eq "$alone" ] && break; sleep 0.1; done
[ "$(windows)" -eq "$alone" ] || xs_fail "Esc leaves the menu open"
xs_app_alive || xs_fail "Esc in the menu ended the viewer"
xs_log "right click: the animation's menu; Esc closes it"
xs_app_alive || xs_fail "the viewer ended"
echo "PASS"
