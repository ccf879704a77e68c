#!/usr/bin/env bash
# Masters one part of a catalogue per Slurm array task, on a filesystem every node shares:
#   sbatch --array=0-99 scripts/master-catalogue.sbatch MANIFEST RECORDS 100
# PARTS must equal the array's size and be given even then: a resubmitted single index
# (sbatch --array=17 ...) sees an array of one. Albums stay in one part; a rerun or a requeued
# task skips the tracks its records show finished with unchanged outputs. Judge the run by
#   plexon-render --manifest MANIFEST --records RECORDS --summary
# (exit 0 only when every track is done), not by the jobs' states. PLEXON_RENDER names the
# renderer when it is not on PATH.
#SBATCH --job-name=plexon-catalogue
#SBATCH --cpus-per-task=2
#SBATCH --mem=256M
#SBATCH --output=plexon-catalogue-%A_%a.out
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: sbatch --array=0-N-1 $0 MANIFEST RECORDS N" >&2
    exit 2
fi
# A track at a time per granted core: left alone, the renderer counts all of the node's cores,
# which other tasks have been given.
jobs=${SLURM_CPUS_PER_TASK:-1}
# exec, so scancel's SIGTERM reaches the renderer, which removes the unfinished tracks' files.
exec "${PLEXON_RENDER:-plexon-render}" --manifest "$1" --records "$2" --shards "$3" --jobs "$jobs"
