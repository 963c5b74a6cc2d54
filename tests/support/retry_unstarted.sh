#!/usr/bin/env bash
# Runs a test program under Wine (the command in its arguments: the emulator, the program,
# its arguments). Now and then Wine fails to start a program at all: it ends at once with an
# error status and nothing on standard output. A GoogleTest program prints its first line
# before any test runs, so a failed run that printed nothing there never reached the tests;
# it is started again, at most twice, and said so on standard error. Every other outcome is
# the program's own, and its output passes through as it comes.
set -u
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT
for attempt in 1 2 3; do
  "$@" | tee "$printed"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$printed" ] || [ "$attempt" -eq 3 ]; then
    exit "$status"
  fi
  echo "retry_unstarted: $2 ended with status $status before printing anything;" \
       "starting it again" >&2
  sleep 1
done
