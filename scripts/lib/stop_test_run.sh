# Sourced by scripts/test, which gives ctest KORVEL_TEST_RUN=TAG, a tag of that run's own.
# stop_test_run TAG ends (kill -9) every process whose environment holds it: what the run started
# and left running, and nothing anyone else started, though from the same build folder (the
# README has a Standalone run from build/). The environment rather than a process group: every
# child inherits it, those that leave for a session of their own too, and a child forked and
# not yet exec'd (as JUCE's for gsettings) has its parent's.
stop_test_run () {
    local tag=$1 environ pid left=()
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        if grep -qzxF "KORVEL_TEST_RUN=$tag" "$environ" 2> /dev/null; then left+=("$pid"); fi
    done
    [ ${#left[@]} -gt 0 ] || return 0
    echo "test: stopping what the tests left running:"
    ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" || true
    kill -9 "${left[@]}" 2> /dev/null || true
}
