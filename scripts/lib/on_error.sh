# Sourced by the project's scripts after `set -euo pipefail`: a script that stops on a failed
# command says so in one line (which script, where, what), where it would otherwise stop without
# a word. Functions inherit it; subshells leave the line to the script that runs them.
set -o errtrace
korvel_stopped () {  # STATUS LINE
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    echo "$(basename "$0"): stopped at line $2: ${BASH_COMMAND%%$'\n'*} (exit status $1)" >&2
}
trap 'korvel_stopped $? $LINENO' ERR
