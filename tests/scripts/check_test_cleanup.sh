#!/usr/bin/env bash
# scripts/test's clean-up after ctest (scripts/lib/stop_test_run.sh), on sleeping stand-ins: it ends
# what the test run started and left running, from the build folder or elsewhere, in the run's
# session or one of its own, and nothing else: not a Standalone someone started from the same
# build folder, nor what another test run started.
#   check_test_cleanup.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
pids=()
trap 'kill -9 "${pids[@]}" 2> /dev/null || true; rm -rf "$tmp"' EXIT
failed=0
fail () { echo "FAIL: $*"; failed=1; }
. "$root/scripts/lib/stop_test_run.sh"

build="$tmp/build"
run=$$.$RANDOM
# WHAT | PROGRAM, a copy of sleep | ITS KORVEL_TEST_RUN | IN A SESSION OF ITS OWN | EXPECTED
processes=(
    "a Standalone someone started from the build folder|$build/Korvel_artefacts/Release/Standalone/KORVEL V2|||runs on"
    "what another test run started there|$build/tests/KorvelHostTests|another.run||runs on"
    "what this run started there|$build/tests/KorvelHostTests|$run||ended"
    "what this run started there, in a session of its own|$build/tests/KorvelHostTests|$run|yes|ended"
    "what this run started from elsewhere|$tmp/bin/jackd|$run||ended"
)
for entry in "${processes[@]}"; do
    IFS='|' read -r what program tag session expected <<< "$entry"
    mkdir -p "$(dirname "$program")"
    [ -e "$program" ] || cp "$(command -v sleep)" "$program"
    setsid=()
    [ -z "$session" ] || setsid=(setsid)
    if [ -n "$tag" ]; then
        KORVEL_TEST_RUN=$tag "${setsid[@]}" "$program" 300 &
    else
        env -u KORVEL_TEST_RUN "$program" 300 &
    fi
    pids+=($!)
    disown  # its end is for the check below to see, not for bash to report
done
# Running, and no zombie waiting to be reaped.
running () { local state; state=$(ps -o stat= -p "$1") && [[ $state != Z* ]]; }
sleep 0.2
for i in "${!processes[@]}"; do
    IFS='|' read -r what program tag session expected <<< "${processes[i]}"
    running "${pids[i]}" || { fail "$what: did not start"; exit 1; }
    [ -z "$session" ] || [ "$(ps -o sid= -p "${pids[i]}" | tr -d ' ')" = "${pids[i]}" ] || { fail "$what: not in a session of its own"; exit 1; }
done
stop_test_run "$run" > /dev/null
sleep 0.5
for i in "${!processes[@]}"; do
    IFS='|' read -r what program tag session expected <<< "${processes[i]}"
    if running "${pids[i]}"; then outcome="runs on"; else outcome=ended; fi
    if [ "$outcome" = "$expected" ]; then
        echo "$what: $outcome"
    else
        fail "$what: $outcome, where it should have $( [ "$expected" = ended ] && echo "been ended" || echo "run on")"
    fi
done
exit $failed
