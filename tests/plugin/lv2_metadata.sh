#!/usr/bin/env bash
# Checks the built LV2 bundle as LV2 hosts see it (lilv's lv2ls and lv2info): the plug-in's URI,
# its name and homepage, two audio inputs and outputs, the latency port, and the parameters as
# control input ports with their ranges and defaults (and as nothing else a host would show).
#   lv2_metadata.sh BUNDLE_DIR URI
set -euo pipefail
bundle=$1
uri=$2

export LV2_PATH
LV2_PATH=$(dirname "$bundle")

fail() { echo "lv2_metadata: $*" >&2; exit 1; }

lv2ls | grep -Fxq "$uri" || fail "lv2ls does not list $uri"

info=$(lv2info "$uri")
expect() { grep -Eq "$1" <<<"$info" || fail "lv2info lacks: $1"; }
expect '^[[:space:]]*Name:[[:space:]]+Marvane Plexon$'
expect '^[[:space:]]*Author Homepage:[[:space:]]+https://marvane.audio$'
expect '^[[:space:]]*Has latency:[[:space:]]+yes, reported by port [0-9]+$'
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 latency; do
    expect "^[[:space:]]*Symbol:[[:space:]]+${symbol}\$"
done
[[ $(grep -c 'lv2core#AudioPort' <<<"$info") -eq 4 ]] || fail "expected 4 audio ports"

# "SYMBOL MINIMUM MAXIMUM DEFAULT" as lv2info shows the port.
port_range() {
    awk -v symbol="$1" '
        $1 == "Symbol:" { current = $2 }
        current == symbol && $1 == "Minimum:" { minimum = $2 }
        current == symbol && $1 == "Maximum:" { maximum = $2 }
        current == symbol && $1 == "Default:" { default = $2 }
        END { print symbol, minimum, maximum, default }' <<<"$info"
}
for expected in "InputGain -24.000000 24.000000 0.000000" "OutputGain -24.000000 24.000000 0.000000" \
    "EnableProcessing 0.000000 1.000000 1.000000" "EnableHighResolution 0.000000 1.000000 0.000000" \
    "MatchLoudness 0.000000 1.000000 0.000000"; do
    [[ $(port_range "${expected%% *}") == "$expected" ]] || fail "port $(port_range "${expected%% *}"), expected $expected"
done
# The parameters are no writable patch properties too, which hosts would show a second time.
! grep -q 'patch:writable' "$bundle"/*.ttl || fail "the bundle still offers writable patch properties"
echo "lv2_metadata: $uri ok"
