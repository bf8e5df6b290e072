#!/bin/sh
# Runs one fuzz target for a few seconds from its seed corpus, which must
# exist. New inputs go to a scratch corpus, so the seeds stay as they are; an
# input that crashes is kept next to the test as NAME-crash-... .
# Usage: run_fuzz_target.sh TARGET SEED_DIR SECONDS
set -e
target=$1
seeds=$2
seconds=$3
name=$(basename "$target")
if [ ! -x "$target" ]; then echo "$target was not built"; exit 1; fi
if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then echo "$name has no seed corpus in $seeds"; exit 1; fi
artifacts=$(pwd)
scratch=$(mktemp -d /tmp/talvine-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus"
cd "$scratch"
# A fixed seed makes a failure come back on the next run.
"$target" -seed=1 -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$name-" "$scratch/corpus" "$seeds"
