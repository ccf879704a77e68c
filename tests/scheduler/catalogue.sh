# Shared by the scheduler tests (sourced): a small catalogue of synthesised mixes, its manifest,
# a reference master of the whole manifest by one process, and the checks every scheduled run of
# the same manifest must pass.
#
# Layout under the work folder:
#   mixes/            the catalogue's inputs
#   reference/        manifest.jsonl, masters/, records/ of the one-process run
#   RUN/              the same manifest.jsonl (inputs ../mixes), masters/, records/ of a scheduled run

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

skip()
{
    echo "SKIP: $*"
    exit 77
}

# Skips the test unless every named command is on PATH.
skipWithout()
{
    local missing=() name
    for name in "$@"; do
        command -v "$name" >/dev/null || missing+=("$name")
    done
    ((${#missing[@]} == 0)) || skip "not installed: ${missing[*]} (scripts/setup installs them)"
}

# Polls COMMAND every 0.1 s until it succeeds; fails the test with MESSAGE after TIMEOUT seconds.
pollUntil()
{
    local timeout=$1 message=$2
    shift 2
    local deadline=$((SECONDS + timeout))
    until "$@"; do
        ((SECONDS < deadline)) || fail "$message (after ${timeout} s)"
        sleep 0.1
    done
}

# Seconds since the epoch with milliseconds.
now()
{
    date +%s.%3N
}

elapsed()
{
    awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f s", to - from }'
}

# Three albums and three single tracks: 12 tracks of 3 to 9 s at two sample rates, every target
# kind, both modes and 16-bit, 24-bit and float output, so parts differ in length and albums must
# stay together.
#   name  seconds  mix-LUFS  rate  manifest fields beyond input and output
catalogueTracks=(
    "north-1 6 -20 44100 \"album\":\"north\",\"target\":\"streaming\""
    "north-2 4 -17 44100 \"album\":\"north\",\"target\":\"streaming\""
    "north-3 8 -23 44100 \"album\":\"north\",\"target\":\"streaming\""
    "north-4 3 -19 44100 \"album\":\"north\",\"target\":\"streaming\""
    "south-1 7 -21 48000 \"album\":\"south\",\"targetLufs\":-16,\"bits\":16"
    "south-2 5 -16 48000 \"album\":\"south\",\"targetLufs\":-16,\"bits\":16"
    "south-3 9 -19 48000 \"album\":\"south\",\"targetLufs\":-16,\"bits\":16"
    "east-1 6 -18 44100 \"album\":\"east\",\"target\":\"podcast\",\"highResolution\":true"
    "east-2 4 -24 44100 \"album\":\"east\",\"target\":\"podcast\",\"highResolution\":true"
    "single-loud 5 -15 48000 \"target\":\"loud\""
    "single-broadcast 7 -22 44100 \"target\":\"broadcast\",\"bits\":\"32f\""
    "single-gains 4 -18 48000 \"inputGain\":2.5,\"outputGain\":-1"
)
catalogueTrackCount=${#catalogueTracks[@]}

# makeMixes CLIP_PROGRAM WORK: writes WORK/mixes/NAME.flac for every track.
makeMixes()
{
    local clipProgram=$1 work=$2 track name seconds lufs rate
    mkdir -p "$work/mixes"
    for track in "${catalogueTracks[@]}"; do
        read -r name seconds lufs rate _ <<<"$track"
        "$clipProgram" "$work/mixes/$name.flac" "$seconds" "$lufs" "$rate" || fail "cannot make $name.flac"
    done
}

# writeManifest FOLDER: FOLDER/manifest.jsonl with paths relative to FOLDER (inputs in ../mixes).
writeManifest()
{
    local folder=$1 track name fields extension
    mkdir -p "$folder/masters" "$folder/records"
    : >"$folder/manifest.jsonl"
    for track in "${catalogueTracks[@]}"; do
        read -r name _ _ _ fields <<<"$track"
        extension=flac
        [[ "$fields" == *32f* ]] && extension=wav
        printf '{"input":"../mixes/%s.flac","output":"masters/%s.%s",%s}\n' \
            "$name" "$name" "$extension" "$fields" >>"$folder/manifest.jsonl"
    done
}

# Output paths of the manifest in FOLDER, one a line, relative to FOLDER, in manifest order.
manifestOutputs()
{
    jq -r .output "$1/manifest.jsonl"
}

# renderReference RENDER WORK: the whole manifest in one process.
#
# A process that measures FFTW's plans itself may pick other algorithms than one that reads them
# from the plan cache ($XDG_CACHE_HOME), and high-resolution masters then differ in their last
# bits. So a short track of each sample rate in each mode is rendered first and thrown away:
# from then on the reference and every part read the same plans, and none measures anew.
renderReference()
{
    local render=$1 work=$2 started wisdom
    mkdir -p "$work/warm-up/masters"
    printf '%s\n' '{"input":"../mixes/north-4.flac","output":"masters/44100.flac"}' \
        '{"input":"../mixes/single-gains.flac","output":"masters/48000.flac"}' \
        '{"input":"../mixes/east-2.flac","output":"masters/44100-high-resolution.flac","highResolution":true}' \
        >"$work/warm-up/manifest.jsonl"
    "$render" --manifest "$work/warm-up/manifest.jsonl" --records "$work/warm-up/records" \
        >"$work/warm-up/render.log" 2>&1 || { cat "$work/warm-up/render.log" >&2; fail "warm-up render failed"; }
    wisdom="$XDG_CACHE_HOME/marvane-plexon/fftw-wisdom"
    cp "$wisdom" "$work/warm-up/fftw-wisdom"

    writeManifest "$work/reference"
    started=$(now)
    "$render" --manifest "$work/reference/manifest.jsonl" --records "$work/reference/records" \
        >"$work/reference/render.log" 2>&1 || { cat "$work/reference/render.log" >&2; fail "reference render failed"; }
    echo "reference: $catalogueTrackCount tracks in one process in $(elapsed "$started")"
    cmp -s "$wisdom" "$work/warm-up/fftw-wisdom" || fail "the reference measured plans the warm-up had not"
    rm -rf "$work/warm-up"
}

# Hidden temporary files left in a run's masters folder.
strayFiles()
{
    find "$1/masters" -mindepth 1 -name '.*' -print
}

# checkRun RENDER WORK RUN: every output bit-identical to the reference, no stray temporary file,
# a record per track, and a summary that reports everything done (exit 0).
checkRun()
{
    local render=$1 work=$2 run=$3 output identical=0 summary status
    while read -r output; do
        [[ -f "$work/$run/$output" ]] || fail "$run: $output missing"
        cmp -s "$work/reference/$output" "$work/$run/$output" || fail "$run: $output differs from the reference"
        identical=$((identical + 1))
    done < <(manifestOutputs "$work/reference")
    [[ -z "$(strayFiles "$work/$run")" ]] || fail "$run: temporary files left: $(strayFiles "$work/$run")"

    status=0
    summary=$("$render" --manifest "$work/$run/manifest.jsonl" --records "$work/$run/records" --summary) || status=$?
    ((status == 0)) || fail "$run: summary exits $status: $summary"
    [[ $(jq --argjson n "$catalogueTrackCount" '.tracks == $n and .done == $n and .failed == 0 and .missing == 0' \
        <<<"$summary") == true ]] \
        || fail "$run: summary not complete: $summary"
    echo "$run: $identical of $catalogueTrackCount outputs bit-identical to the reference; summary complete"
}
