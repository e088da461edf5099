#!/usr/bin/env bash
# The fuzzers' long run: each target for 10 minutes (FUZZ_SECONDS says
# otherwise), the same way as scripts/fuzz-short.sh. With FUZZ_MERGE=1 the
# inputs that reached new code are added to the seed corpora in fuzz/corpus/,
# for a commit.
#
#   FUZZ_SECONDS=3600 FUZZ_MERGE=1 scripts/fuzz-long.sh
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-600} exec scripts/fuzz-short.sh
