#!/usr/bin/env bash
# Gathers what the Windows installer and zip hold into DIR (the VST3 bundle, the CLAP, the two
# programs, the licence, and the notices of libpng and libjpeg-turbo from SYSROOT, which are
# linked in), every timestamp set to SOURCE_DATE_EPOCH when that is set (a release), so that both
# come out the same bytes each time; then zips DIR, its members in a fixed order.
#   stage.sh DIR ZIP VST3_BUNDLE CLAP STANDALONE RENDER LICENSE SYSROOT
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
dir=$1 zip=$2
# Both are names the build chose in a build folder CMake has claimed (cmake/Windows.cmake).
rm -rf "$dir" "$zip"
mkdir -p "$dir"
cp -R "$3" "$dir/KORVEL V2.vst3"
cp "$4" "$dir/KORVEL V2.clap"
cp "$5" "$6" "$dir/"
cp "$7" "$dir/LICENSE.txt"
"$(dirname "$0")/../release/copy_notices.sh" "$8" "$dir/notices"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi
(cd "$(dirname "$dir")" && find "$(basename "$dir")" | LC_ALL=C sort | zip -q -X -@ "$zip")
