#!/usr/bin/env bash
# Copies the notices a binary package must carry into DIR: our copyright file, and the licences
# of libpng and libjpeg-turbo, which the portable Linux and the Windows builds link in, from the
# sources they were built from (CODECS, made by packaging/sysroot/build_sysroot.sh).
#   copy_notices.sh CODECS DIR
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
checkout=$(cd "$(dirname "$0")/../.." && pwd)
codecs=$1 dir=$2
mkdir -p "$dir"
cp "$checkout/packaging/copyright" "$dir/copyright"
cp "$codecs/src/png/LICENSE" "$dir/libpng-LICENSE"
cp "$codecs/src/jpeg/LICENSE.md" "$dir/libjpeg-turbo-LICENSE.md"
cp "$codecs/src/jpeg/README.ijg" "$dir/libjpeg-turbo-README.ijg"
