#!/usr/bin/env bash
# Starts the Standalone application on a virtual X display, waits until its window is mapped and
# ends it again. Fails when the application exits early or shows no window within 60 s.
#   standalone_smoke.sh APP
set -euo pipefail
app=$1

if [[ -z "${PLEXON_SMOKE_INSIDE_XVFB:-}" ]]; then
    PLEXON_SMOKE_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

"$app" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 120); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "standalone_smoke: the application exited early" >&2
        exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Marvane Plexon"'; then
        echo "standalone_smoke: window shown"
        exit 0
    fi
    sleep 0.5
done
echo "standalone_smoke: no window within 60 s" >&2
exit 1
