#!/usr/bin/env bash
# Runs examples/basecall_reads.py and the C++ example against the test
# basecall server, with an alignment index, and checks their summaries: every
# read back with results, and the SAM line the server gives an aligned read.
#   basecall_reads_test.sh TEST_SERVER CPP_EXAMPLE PELMORA_FOLDER PYTHON
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lib/servers.bash"

start_server test_server "$1" --lifetime 600
# The test server aligns every read of a client that names an index; it never opens the file.
touch "$SERVERS_FOLDER/reference.mmi"
arguments=("$test_server" --config dna_test --align-ref "$SERVERS_FOLDER/reference.mmi" --reads 200)

check_summary() {
  local program=$1 output=$2
  for expected in "reads passed      200 (" "reads returned    200" "without results   0"; do
    if ! grep -qF "$expected" <<<"$output"; then
      echo "$program: no \"$expected\" in its output:" >&2
      echo "$output" >&2
      exit 1
    fi
  done
  # A test-server alignment: the read aligned to "ref" at 101 with mapping quality 60.
  if ! grep -qP '^  synthetic-1-\d+\t0\tref\t101\t60\t\d+M\t' <<<"$output"; then
    echo "$program: no SAM line of an aligned read in its output:" >&2
    echo "$output" >&2
    exit 1
  fi
}

check_summary basecall_reads.py \
  "$(PYTHONPATH="$3" "$4" "$top/examples/basecall_reads.py" "${arguments[@]}")"
check_summary basecall_reads "$("$2" "${arguments[@]}")"
