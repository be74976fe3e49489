#!/bin/bash
# The viewer in a real window under an X server of its own: the picture moves
# while playing, "СТОП" stills it, "ПУСК" moves it again, the up arrow stops it
# on the next frame, a broken file opened through the dialog shows the reader's
# error in a box and the window lives on, and Ctrl+C leaves image/gif on the X
# clipboard for other programs.
#
# Usage: real-window.sh VIEWER SAMPLE.gif
# Only waits with generous limits; it never depends on exact timing.
set -euo pipefail
viewer=$1
sample=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xsession.sh
. "$here/xsession.sh"
command -v xclip >/dev/null || xs_fail "xclip is missing (Debian package xclip)"

xs_start
xs_run "$viewer" "$sample"
win=$(xs_wait_window 'ZELK GIF Animator' 30)
# A window manager is absent: the window keeps its place and its client size.

# The animation (160 x 120 at 8, 8); the layout of the right-hand column.
picture=(8 8 160 120)
stop=(352 154)
start=(353 118)
open=(353 77)
up_arrow=(350 244)

xs_wait_change "$win" "${picture[@]}" 15 || xs_fail "the picture does not move while playing"
xs_log "playing: the picture moves"

xs_click "$win" "${stop[@]}"
sleep 0.5
xs_stays_still "$win" "${picture[@]}" 2 || xs_fail "the picture still moves after СТОП"
xs_log "stopped by СТОП"

xs_click "$win" "${start[@]}"
xs_wait_change "$win" "${picture[@]}" 15 || xs_fail "the picture does not move after ПУСК"
xs_log "moving again after ПУСК"


xs_click "$win" "${up_arrow[@]}"
sleep 0.5
xs_stays_still "$win" "${picture[@]}" 2 || xs_fail "the picture still moves after the up arrow"
xs_log "stopped by the up arrow"

# Ctrl+C: the animation as image/gif on the X clipboard. The writer lays out a
# GIF read from a file as it was read, so the bytes are the sample's own.
xs_key "$win" ctrl+c
copied=$XS_WORK/copied.gif
for _ in $(seq 1 50); do
  xclip -selection clipboard -t image/gif -o >"$copied" 2>/dev/null && [ -s "$copied" ] && break
  sleep 0.2
done
[ -s "$copied" ] || xs_fail "no image/gif on the clipboard after Ctrl+C"
cmp -s "$copied" "$sample" || xs_fail "the clipboard's image/gif differs from the GIF shown"
xs_log "clipboard: image/gif, $(stat -c %s "$copied") bytes"
xs_app_alive || xs_fail "the viewer ended after Ctrl+C"

# A broken file through the open dialog: typed into its file name field.
broken=$XS_WORK/broken.gif
printf 'GIF70a\001\000\001\000\000\000\000;' >"$broken"
xs_click "$win" "${open[@]}"
dialog=$(xs_wait_window '^Открыть GIF' 30)
sleep 0.5
xdotool windowfocus --sync "$dialog" type --delay 20 "$broken"
xdotool key --clearmodifiers Return
box=$(xs_wait_window '^Ошибка$' 30)
# The box's text is not readable from outside; the viewer also writes each error
# it shows to stderr, which xs_run keeps.
for _ in $(seq 1 50); do
  grep -q 'zelk-animator: Unknown GIF version' "$XS_WORK/app.log" && break
  sleep 0.2
done
grep -q 'zelk-animator: Unknown GIF version' "$XS_WORK/app.log" ||
  xs_fail "the error shown is not the reader's 'Unknown GIF version': $(cat "$XS_WORK/app.log")"
xs_log "error box: Unknown GIF version"
xs_key "$box" Return
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1 || break
  sleep 0.2
done
xs_app_alive || xs_fail "the viewer ended after the broken file"
xs_wait_window 'ZELK GIF Animator' 10 >/dev/null

# The animation shown before stays: ПУСК plays it again.
xs_click "$win" "${start[@]}"
xs_wait_change "$win" "${picture[@]}" 15 || xs_fail "the animation is gone after the broken file"
xs_log "the window lives on and plays its animation"
echo "PASS"
