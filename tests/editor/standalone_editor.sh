#!/usr/bin/env bash
# The Standalone application opened for the first time on an X display (with_xvfb.sh): the
# introduction shows and four clicks dismiss it, then the zoom button, clicked with real X input,
# grows the window by the difference of the two editor sizes (200 x 185) and shrinks it again,
# and the settings file remembers both.
#   standalone_editor.sh APP
set -euo pipefail
app=$1

export HOME
HOME=$(mktemp -d)
config="$HOME/.config/Marvane Audio/Marvane Plexon/config.ini"

"$app" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$HOME"' EXIT

fail() {
    echo "standalone_editor: $*" >&2
    exit 1
}

window=""
for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the application exited early"
    window=$(xdotool search --name '^Marvane Plexon$' 2>/dev/null | head -1 || true)
    [[ -n "$window" ]] && break
    sleep 0.5
done
[[ -n "$window" ]] || fail "no window within 60 s"

# Prints the window's "x y width height".
geometry() {
    local x y w h
    eval "$(xdotool getwindowgeometry --shell "$window")"
    x=$X y=$Y w=$WIDTH h=$HEIGHT
    echo "$x $y $w $h"
}

# Clicks at a point given from the window's bottom-right corner, where the editor's own corner is
# (the window's frame is one pixel wide).
click_from_corner() {
    local x y w h
    read -r x y w h < <(geometry)
    xdotool mousemove $((x + w - 1 - $1)) $((y + h - 1 - $2)) sleep 0.2 mousedown 1 sleep 0.15 mouseup 1 sleep 0.3
}

# Every wait below polls with a deadline: under load the window manager-less server, JUCE's
# message loop and the file system all answer late, never wrongly.
timeout_polls=600 # of 0.1 s

wait_for_size() {
    local want_w=$1 want_h=$2 x y w h
    for _ in $(seq 1 "$timeout_polls"); do
        read -r x y w h < <(geometry)
        [[ $w -eq $want_w && $h -eq $want_h ]] && return 0
        sleep 0.1
    done
    fail "window is $w x $h, expected $want_w x $want_h"
}

wait_for_config() {
    for _ in $(seq 1 "$timeout_polls"); do
        grep -q "$1" "$config" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "settings file lacks $1: $(cat "$config" 2>/dev/null)"
}

# JUCE sizes the window to the editor after mapping it; until then it may be 128 x 128.
width=0 height=0
for _ in $(seq 1 "$timeout_polls"); do
    read -r _ _ width height < <(geometry)
    ((width >= 700 && height >= 648)) && break
    sleep 0.1
done
((width >= 700 && height >= 648)) || fail "window $width x $height is smaller than the editor"
wait_for_config '"suppressintro":true'

# The zoom button's centre in the normal editor is 129, 23 from its bottom-right corner; the
# introduction takes the first four clicks.
for _ in 1 2 3 4; do
    click_from_corner 129 23
done
# None of them reaches the zoom button: the size holds through a second of observation.
for _ in $(seq 1 10); do
    read -r _ _ w h < <(geometry)
    ((w == width && h == height)) || fail "the introduction let a click through"
    sleep 0.1
done
click_from_corner 129 23
wait_for_size $((width + 200)) $((height + 185))
wait_for_config '"zoomlevel":1'

# In the large editor the zoom button's centre is 166, 29 from the corner.
click_from_corner 166 29
wait_for_size "$width" "$height"
wait_for_config '"zoomlevel":0'

echo "standalone_editor: introduction dismissed, zoomed in and out ($width x $height)"
