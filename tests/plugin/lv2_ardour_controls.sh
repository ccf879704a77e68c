#!/usr/bin/env bash
# Checks that Ardour's own controls for the LV2 plug-in show the values the plug-in holds: right
# after insertion, after values were set through Ardour's controls, and after the session was
# saved and loaded again. Ardour runs headless (its Lua session tool on its dummy audio backend);
# what the plug-in holds is read from the plug-in's own state, as Ardour saved it with the session
# at the end of each stage.
#   lv2_ardour_controls.sh BUNDLE_DIR URI WORK_DIR
set -euo pipefail

# JUCE inside the plug-in opens an X display (":0.0" when none is set): a private virtual one
# keeps it off any other.
if [[ -z "${PLEXON_ARDOUR_INSIDE_XVFB:-}" ]]; then
    PLEXON_ARDOUR_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

bundle=$1
uri=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
session="$work/session"

fail() {
    echo "lv2_ardour_controls: $*" >&2
    exit 1
}

# One stage in a fresh Ardour process; its "<stage> <parameter> <value>" lines go to <stage>.txt.
run_stage() {
    local stage=$1
    shift
    timeout 180 ardour7-lua "$here/lv2_ardour_controls.lua" "$@" >"$work/$stage.log" 2>&1 \
        || fail "Ardour failed in stage $stage: $(grep -m1 -i 'error' "$work/$stage.log" || tail -3 "$work/$stage.log")"
    grep -E '^[a-z]+ [A-Za-z]+ ' "$work/$stage.log" | grep -v '^error ' >"$work/$stage.txt" || true
    [[ -s "$work/$stage.txt" ]] || fail "Ardour printed no controls in stage $stage"
}

# The parameters in the plug-in's state that Ardour saved last: "<parameter> <value>" lines.
plugin_state() {
    local state
    state=$(for dir in "$session"/plugins/*/state*; do echo "${dir##*state} $dir"; done | sort -n | tail -1 | cut -d' ' -f2-)/state.ttl
    [[ -f "$state" ]] || fail "Ardour saved no plug-in state"
    python3 - "$state" <<'PYTHON'
import re, sys
text = open(sys.argv[1]).read()
encoded = re.search(r':StateString> "([^"]+)"', text).group(1)
# The plug-in's state as JUCE encodes a block of memory: "<size>.<digits>", six bits a digit,
# least significant first.
size, digits = encoded.split(".", 1)
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = 0
for position, digit in enumerate(digits):
    bits |= alphabet.index(digit) << (6 * position)
block = bits.to_bytes(len(digits) * 6 // 8 + 1, "little")[: int(size)]
for name, value in re.findall(rb'<PARAM id="(\w+)" value="([^"]+)"', block):
    print(name.decode(), float(value))
PYTHON
}

# Ardour's controls of a stage against the plug-in's state saved at its end, and that state
# against the values expected, given as "<parameter>=<value>" arguments.
check_stage() {
    local stage=$1
    shift
    local held
    held=$(plugin_state)
    [[ $(wc -l <<<"$held") -eq 5 ]] || fail "the plug-in's state after stage $stage holds: $held"
    local name value shown expected
    while read -r name value; do
        shown=$(awk -v n="$name" '$2 == n { print $3 }' "$work/$stage.txt")
        [[ -n "$shown" ]] || fail "Ardour shows no control $name ($stage)"
        same "$shown" "$value" || fail "$stage: Ardour shows $name = $shown, the plug-in holds $value"
    done <<<"$held"
    for expected in "$@"; do
        value=$(awk -v n="${expected%%=*}" '$1 == n { print $2 }' <<<"$held")
        same "$value" "${expected#*=}" || fail "$stage: the plug-in holds ${expected%%=*} = $value, expected ${expected#*=}"
    done
    echo "lv2_ardour_controls: $stage: $(tr '\n' ' ' <<<"$held")"
}

same() {
    [[ -n "$1" && -n "$2" ]] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a - b < 1e-4 && b - a < 1e-4) }'
}

defaults=(InputGain=0 OutputGain=0 EnableProcessing=1 EnableHighResolution=0 MatchLoudness=0)
set_values=(InputGain=3.5 OutputGain=-2.25 EnableProcessing=0 EnableHighResolution=1 MatchLoudness=1)

run_stage inserted create "$session" plexon "$uri"
check_stage inserted "${defaults[@]}"
run_stage set set "$session" plexon "${set_values[@]}"
check_stage set "${set_values[@]}"
run_stage reloaded reload "$session" plexon
check_stage reloaded "${set_values[@]}"
