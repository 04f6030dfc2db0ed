#!/usr/bin/env bash
# Each built plug-in binary exports its format's entry points and nothing else.
#   check_exports.sh VST3_BINARY LV2_BINARY LV2_EDITOR_BINARY CLAP_BINARY
set -euo pipefail
check () {
    local binary=$1 expected=$2
    local exported
    exported=$(nm -D --defined-only "$binary" | awk '{ print $NF }' | sort | tr '\n' ' ')
    if [ "$exported" != "$expected" ]; then
        echo "$binary exports: $exported"
        echo "expected only:   $expected"
        return 1
    fi
    echo "$(basename "$binary"): $exported"
}
check "$1" "GetPluginFactory ModuleEntry ModuleExit "
check "$2" "lv2_descriptor "
check "$3" "lv2ui_descriptor "
check "$4" "clap_entry "
