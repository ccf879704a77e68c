#!/usr/bin/env bash
# Masters a few seconds of music through the LV2 plug-in in a third-party real-time host and
# checks that the recording equals the offline renderer's output of the same file, once the
# plug-in's latency (and the host's own buffering, whole periods) is taken off.
# Host: jalv (GTK variant; -c sets the parameters' control ports) on a private
# JACK server with the dummy driver; ecasound plays the file into it and records its output.
#   lv2_host_render.sh BUNDLE_DIR URI PLEXON_RENDER PLEXON_DEMO_MIX RECORDING_CHECK WORK_DIR
set -euo pipefail

if [[ -z "${PLEXON_RENDER_INSIDE_XVFB:-}" ]]; then
    PLEXON_RENDER_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

bundle=$1
uri=$2
render=$3
demo_mix=$4
check=$5
work=$6

rate=44100
period=4096
seconds=6
input_gain=3
output_gain=-1.5

rm -rf "$work"
mkdir -p "$work"
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
export JACK_DEFAULT_SERVER="plexon-test-$$"
export JACK_NO_AUDIO_RESERVATION=1

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

show_logs() {
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
}

fail() {
    echo "lv2_host_render: $*" >&2
    show_logs
    exit 1
}

wait_for() {
    local what=$1
    shift
    for _ in $(seq 1 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "lv2_host_render: timed out waiting for $what" >&2
    return 1
}

# Input: 2 s of silence, then a stretch of the synthesised demo mix, as 32-bit float so both
# paths read the same samples exactly. The host runs the plug-in on silence for a while before
# the file starts; the leading silence lets the renderer's engine settle the same way (its slow
# level detectors start from their prepared state, not from the state silence leaves).
"$demo_mix" "$work/demo.wav" >/dev/null
ecasound -q -f:f32_le,2,$rate -i:playat,2,select,2,$seconds,"$work/demo.wav" -o:"$work/input.wav" \
    -t:$((seconds + 2)) >"$work/ecasound-select.log" 2>&1
seconds=$((seconds + 2))

"$render" --bits 32f --input-gain $input_gain --output-gain $output_gain --report json \
    "$work/input.wav" "$work/rendered.wav" >"$work/render.json"
latency=$(grep -o '"latencySamples":[0-9]*' "$work/render.json" | cut -d: -f2)
[[ -n "$latency" ]] || fail "no latency in the renderer's report"

# One recording through the real-time host. A timer-driven JACK server without real-time
# scheduling can stall or miss periods on a busy machine; such a failure of the host itself is
# retried, a clean recording that does not match is not.
record_once() {
    # JACK keeps a registry of servers in shared memory; servers that were killed leave their
    # entries behind until it reports "Too many servers already active". With no JACK server
    # running on the machine at all, every entry is stale and can go.
    if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack_db-* /dev/shm/jack-[0-9]* \
            /dev/shm/jack_*_[0-9]_[0-9] 2>/dev/null || true
    fi

    jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r $rate -p $period >"$work/jackd.log" 2>&1 &
    pids+=($!)
    wait_for "the JACK server" jack_lsp || return 1

    jalv.gtk3 -g -x --jack-name plexon -c InputGain=$input_gain -c OutputGain=$output_gain "$uri" \
        >"$work/jalv.log" 2>&1 &
    pids+=($!)
    wait_for "the plug-in's ports" bash -c "jack_lsp | grep -qx 'plexon:audio_out_2'" || return 1

    # A period missed while recording (an xrun, which a timer-driven server without real-time
    # scheduling can have on a busy machine) drops audio: that recording proves nothing.
    local xrunsBefore
    xrunsBefore=$(grep -c "XRun" "$work/jackd.log" || true)

    ecasound -q -G:jack,plexon-io,notransport \
        -a:play -f:f32_le,2,$rate -i:"$work/input.wav" -o:jack_multi,plexon:audio_in_1,plexon:audio_in_2 \
        -a:rec -f:f32_le,2,$rate -i:jack_multi,plexon:audio_out_1,plexon:audio_out_2 -o:"$work/recorded.wav" \
        -t:$((seconds + 2)) >"$work/ecasound.log" 2>&1 || { echo "lv2_host_render: ecasound failed" >&2; return 1; }

    if [[ $(grep -c "XRun" "$work/jackd.log" || true) -gt $xrunsBefore ]]; then
        echo "lv2_host_render: the host missed a period while recording" >&2
        return 1
    fi
}

recorded=0
for attempt in 1 2 3; do
    if record_once; then
        recorded=1
    else
        show_logs
    fi
    cleanup
    pids=()
    [[ $recorded -eq 1 ]] && break
    echo "lv2_host_render: the host failed (attempt $attempt), trying again" >&2
done
[[ $recorded -eq 1 ]] || fail "the host failed three times"

"$check" "$work/rendered.wav" "$work/recorded.wav" "$latency" || fail "the recording does not match the rendered file"
