#!/usr/bin/env bash
# Runs a command on a private virtual X display (1920 x 1200), which Xvfb picks itself, so tests
# running in parallel never race for a display number.
#   with_xvfb.sh COMMAND [ARGS...]
set -euo pipefail

displayfd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$displayfd_file" >/dev/null 2>&1 &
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

DISPLAY=":$display" "$@"
