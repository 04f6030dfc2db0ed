# Sourced by the wine tests that drive a program's window under xvfb-run.

# open_window LOG TITLE COMMAND...: runs COMMAND in the background, its output in LOG, and waits
# up to 30 s for a visible window whose title matches the regular expression TITLE. Sets `pid`
# and `window`; without a window, ends the program, prints LOG and returns 1.
open_window () {
    local log=$1 title=$2
    shift 2
    "$@" > "$log" 2>&1 &
    pid=$!
    window=
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name "$title" 2> /dev/null | head -n 1) && [ -n "$window" ] && return 0
        sleep 0.2
    done
    kill "$pid"
    cat "$log"
    return 1
}

# click_to_quit X Y: clicks there and waits up to 10 s for `pid` to end; if it still runs, ends
# it and returns 1.
click_to_quit () {
    xdotool mousemove "$1" "$2" click 1
    for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || return 0; sleep 0.1; done
    kill "$pid"
    return 1
}
