#!/bin/bash
# Checks the window-test helpers against small programs of x11-apps: a logo
# staying still at its place, a digital clock seen changing, and a calculator
# taking window-relative clicks on its buttons and typed keys.
set -euo pipefail
. "$(dirname "$0")/xsession.sh"

xs_start 640x480x24

xs_run xlogo -geometry 120x120+10+10
logo=$(xs_wait_window '^xlogo$')
xs_stays_still "$logo" 0 0 120 120 1 || xs_fail "xlogo changed"
[ "$(xs_geometry "$logo")" = "10 10 120 120" ] || xs_fail "xlogo geometry $(xs_geometry "$logo")"
xs_stop

xs_start 640x480x24
xs_run xclock -digital -update 1 -geometry +0+0
clock=$(xs_wait_window '^xclock$')
read -r _ _ width height <<<"$(xs_geometry "$clock")"
xs_wait_change "$clock" 0 0 "$width" "$height" 3 || xs_fail "the clock did not change"
xs_stop

xs_start 640x480x24
xs_run xcalc -geometry +0+0
calc=$(xs_wait_window 'Calculator')
display=(10 5 206 40)  # the number field at the top
cleared=$(xs_region_digest "$calc" "${display[@]}")
xs_click "$calc" 69 286  # "7"
sleep 0.3
[ "$(xs_region_digest "$calc" "${display[@]}")" != "$cleared" ] || xs_fail "clicking 7 changed nothing"
xs_click "$calc" 199 75  # "AC"
sleep 0.3
[ "$(xs_region_digest "$calc" "${display[@]}")" = "$cleared" ] || xs_fail "clicking AC did not clear"
xs_key "$calc" 8
sleep 0.3
[ "$(xs_region_digest "$calc" "${display[@]}")" != "$cleared" ] || xs_fail "typing 8 changed nothing"
[ "$(xs_pixel "$calc" 0 0)" = "ffffff" ] || xs_fail "corner pixel $(xs_pixel "$calc" 0 0)"
xs_stop

echo "xsession helpers: all checks passed"
