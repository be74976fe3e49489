# shellcheck shell=bash
# Helpers for tests that drive a real window: an X server of the test's own, the
# program under test, screenshots, clicks and keys. Source this file from bash:
#
#     . tests/viewer/xsession.sh
#     xs_start                                   # Xvfb on a free display; DISPLAY set
#     xs_run build/viewer/zelk-animator sample.gif
#     win=$(xs_wait_window 'ZELK GIF Animator')
#     xs_wait_change "$win" 8 8 160 120 3 || xs_fail "the picture does not move"
#     xs_click "$win" 340 155                    # window-relative, like the form's layout
#     xs_stop
#
# Everything started here is ended by its process id when the shell exits. Needs
# Xvfb (xvfb), xdotool and xwd (x11-apps); nothing else.

XS_WORK=""
XS_XVFB_PID=""
XS_APP_PID=""

xs_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

xs_log() { echo "[xsession] $*" >&2; }

# Starts Xvfb on a display number it picks itself (so tests running at the same
# time never share a server) and exports DISPLAY. Optional argument: the screen
# geometry, default 1024x768x24.
xs_start() {
  local geometry=${1:-1024x768x24}
  command -v Xvfb >/dev/null || xs_fail "Xvfb is missing (Debian package xvfb)"
  command -v xdotool >/dev/null || xs_fail "xdotool is missing (Debian package xdotool)"
  XS_WORK=$(mktemp -d)
  trap xs_stop EXIT
  # What the program remembers (the last folder, the file dialog's history) stays
  # with the test, never in the user's settings.
  export XDG_CONFIG_HOME="$XS_WORK/config"
  mkfifo "$XS_WORK/display"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$XS_WORK/display" 2>"$XS_WORK/xvfb.log" &
  XS_XVFB_PID=$!
  local number=""
  read -r -t 10 number <"$XS_WORK/display" || true
  [ -n "$number" ] || xs_fail "Xvfb did not start: $(cat "$XS_WORK/xvfb.log")"
  export DISPLAY=":$number"
  xs_log "Xvfb $XS_XVFB_PID on $DISPLAY"
}

# Starts the program under test in the background on the test's display; its
# output goes to $XS_WORK/app.log. Sets XS_APP_PID.
xs_run() {
  "$@" >"$XS_WORK/app.log" 2>&1 &
  XS_APP_PID=$!
  xs_log "started $1 as $XS_APP_PID"
}

# True while the program under test runs.
xs_app_alive() { [ -n "$XS_APP_PID" ] && kill -0 "$XS_APP_PID" 2>/dev/null; }

# Ends the program under test and then the X server, each by its id.
xs_stop() {
  local pid
  for pid in "$XS_APP_PID" "$XS_XVFB_PID"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  XS_APP_PID=""
  XS_XVFB_PID=""
  [ -n "$XS_WORK" ] && rm -rf "$XS_WORK"
  XS_WORK=""
}

# Prints the id of the first visible window whose title matches the regular
# expression, waiting up to TIMEOUT seconds (default 10). Fails when none comes
# or the program ends first.
xs_wait_window() {
  local pattern=$1 timeout=${2:-10} id="" i
  for ((i = 0; i < timeout * 10; ++i)); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && break
    if [ -n "$XS_APP_PID" ] && ! xs_app_alive; then
      xs_fail "the program ended before showing '$pattern': $(cat "$XS_WORK/app.log")"
    fi
    sleep 0.1
  done
  [ -n "$id" ] || xs_fail "no window '$pattern' within $timeout s"
  echo "$id"
}

# Window geometry as "X Y WIDTH HEIGHT" (position on the screen).
xs_geometry() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# Clicks at window-relative coordinates (button 1 unless given).
xs_click() {
  local win=$1 x=$2 y=$3 button=${4:-1}
  xdotool mousemove --window "$win" "$x" "$y" click "$button"
}

# Gives the window the keyboard focus and types the keys (xdotool names such as
# ctrl+c, Left, Return). Toolkits ignore synthetic events sent to a window, so the
# keys go through the focus like a user's.
xs_key() {
  local win=$1
  shift
  xdotool windowfocus --sync "$win" key --clearmodifiers "$@"
}

# A screenshot of the window in XWD form (xwud shows it; ImageMagick reads it).
xs_shot() { xwd -silent -nobdrs -id "$1" >"$2"; }

# The raw pixels of a window-relative rectangle of an XWD screenshot, to stdout.
# The XWD header is big-endian: header size at byte 0, bits per pixel at 44, bytes
# per line at 48, colour map entries (12 bytes each) at 76; the pixels follow.
xs_xwd_region() {
  local file=$1 x=$2 y=$3 width=$4 height=$5
  local header bpp line colours offset row
  header=$(xs_be32 "$file" 0)
  bpp=$(xs_be32 "$file" 44)
  line=$(xs_be32 "$file" 48)
  colours=$(xs_be32 "$file" 76)
  offset=$((header + colours * 12))
  for ((row = y; row < y + height; ++row)); do
    dd if="$file" iflag=skip_bytes,count_bytes skip=$((offset + row * line + x * bpp / 8)) \
      count=$((width * bpp / 8)) status=none
  done
}

xs_be32() { od -An -tu1 -j "$2" -N4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }

# A digest of what a window-relative rectangle shows now.
xs_region_digest() {
  local win=$1 shot
  shot=$XS_WORK/digest.xwd
  xs_shot "$win" "$shot"
  xs_xwd_region "$shot" "$2" "$3" "$4" "$5" | md5sum | cut -d' ' -f1
}

# The colour at a window-relative point as rrggbb (a true-colour visual with the
# low byte first, as Xvfb gives on little-endian hosts).
xs_pixel() {
  local shot=$XS_WORK/pixel.xwd
  xs_shot "$1" "$shot"
  xs_xwd_region "$shot" "$2" "$3" 1 1 | od -An -tx1 | awk '{ print $3 $2 $1 }'
}

# True when the rectangle shows something else within TIMEOUT seconds (default 3).
xs_wait_change() {
  local win=$1 x=$2 y=$3 width=$4 height=$5 timeout=${6:-3} before i
  before=$(xs_region_digest "$win" "$x" "$y" "$width" "$height")
  for ((i = 0; i < timeout * 10; ++i)); do
    sleep 0.1
    [ "$(xs_region_digest "$win" "$x" "$y" "$width" "$height")" != "$before" ] && return 0
  done
  return 1
}

# True when the rectangle shows the same for SECONDS (default 1.5).
xs_stays_still() {
  local win=$1 x=$2 y=$3 width=$4 height=$5 seconds=${6:-1.5} before
  before=$(xs_region_digest "$win" "$x" "$y" "$width" "$height")
  sleep "$seconds"
  [ "$(xs_region_digest "$win" "$x" "$y" "$width" "$height")" = "$before" ]
}
