#!/bin/bash
# Runs the gallery on its own Xvfb display, takes a screenshot of the screen,
# checks that it is not blank and that the QR code drawn on it decodes to the
# gallery's text; then clicks the dialog button (the page dims under the
# dialog) and outside the dialog (it closes); finally closes the gallery with
# SIGTERM and expects a clean exit (sanitizer reports included).
#
#   screenshot_test.sh GALLERY_BINARY SCREENSHOT_PNG
set -euo pipefail

gallery=$1
screenshot=$2
expected="https://orvane.example/gallery/qr-check"

work=$(mktemp -d)
xvfb_pid=""
gallery_pid=""
cleanup() {
  if [[ -n $gallery_pid ]] && kill -0 "$gallery_pid" 2>/dev/null; then kill -KILL "$gallery_pid"; fi
  if [[ -n $xvfb_pid ]] && kill -0 "$xvfb_pid" 2>/dev/null; then kill -TERM "$xvfb_pid"; wait "$xvfb_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $work/gallery.log ]]; then sed 's/^/gallery: /' "$work/gallery.log" >&2; fi
  exit 1
}

# Waits up to $2 seconds for command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for '[[ -s $work/display ]]' 10 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

"$gallery" --ready-after-frames 3 >"$work/gallery.log" 2>&1 &
gallery_pid=$!
wait_for 'grep -q "^ready$" "$work/gallery.log" || ! kill -0 $gallery_pid 2>/dev/null' 60 ||
  fail "the gallery did not draw its first frames"
kill -0 "$gallery_pid" 2>/dev/null || fail "the gallery exited early"

mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"

colours=$(convert "$screenshot" -format '%k' info:)
((colours > 64)) || fail "the screenshot is blank ($colours colours)"

decoded=$(zbarimg --quiet --raw "$screenshot" 2>/dev/null || true)
grep -qxF "$expected" <<<"$decoded" || fail "no QR code decoding to $expected (got: $decoded)"

# Brightness of a strip of the light page's background, top left.
corner_brightness() {
  import -window root "$work/probe.png"
  convert "$work/probe.png" -crop 200x12+8+2 +repage -format '%[fx:mean]' info:
}
# Whether brightness $1 is below $2 by more than $3 (negative: above).
darker_than() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(b - a > d) }'; }

rect=$(grep '^rect gallery-show-dialog ' "$work/gallery.log") || fail "the gallery did not report its dialog button"
read -r click_x click_y < <(awk '{ printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2 }' <<<"$rect")
page=$(corner_brightness)
xdotool mousemove "$click_x" "$click_y" click 1
wait_for 'darker_than "$(corner_brightness)" "$page" 0.1' 15 || fail "clicking the dialog button showed no dialog"
xdotool mousemove 20 20 click 1
wait_for '! darker_than "$(corner_brightness)" "$page" 0.01' 15 || fail "a click outside the dialog did not close it"

kill -TERM "$gallery_pid"
status=0
wait "$gallery_pid" || status=$?
gallery_pid=""
((status == 0)) || fail "the gallery exited with status $status"
echo "screenshot: $screenshot ($colours colours, QR: $expected)"
