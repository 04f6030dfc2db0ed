# Sourced by the tests that run programs on a JACK server of their own (jackd's dummy driver).
# They keep the clients' process ids in `pids` and the server's in `jackd_pid`, and leave
# through `stop_all`: the clients first, then the server, given time to leave, because a jackd
# killed outright keeps its slot in JACK's machine-wide registry of eight servers, and eight
# such slots stop every later jackd ("Too many servers already active").
pids=()
jackd_pid=
wait_for () {  # a command, tried for ten seconds
    for _ in $(seq 100); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
gone () { ! kill -0 "$@" 2> /dev/null; }
stop () {
    kill "$@" 2> /dev/null || true
    wait_for gone "$@" || kill -9 "$@" 2> /dev/null || true
}
stop_all () {
    [ ${#pids[@]} -eq 0 ] || stop "${pids[@]}"
    [ -z "$jackd_pid" ] || stop "$jackd_pid"
}
