#!/usr/bin/env bash
# Runs a command on a private virtual X display (1920 x 1200), which Xvfb picks itself, so tests
# running in parallel never race for a display number. Without a window manager the server lacks
# the window-manager atoms that JUCE's windows use unchecked (WM_PROTOCOLS, WM_STATE); they are
# created up front, and -noreset keeps them when that client disconnects.
#   with_xvfb.sh COMMAND [ARGS...]
set -euo pipefail

displayfd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$displayfd_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$displayfd_file"' EXIT

for _ in $(seq 1 100); do
    [[ -s "$displayfd_file" ]] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with_xvfb: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.05
done
display=$(tr -d '[:space:]' <"$displayfd_file")
[[ -n "$display" ]] || { echo "with_xvfb: Xvfb gave no display" >&2; exit 1; }

export DISPLAY=":$display"
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
    xprop -root -f PLEXON_WM_ATOM 32a -set PLEXON_WM_ATOM "$atom"
done
"$@"
