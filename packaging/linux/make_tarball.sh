#!/usr/bin/env bash
# Packs one portable build into OUT/korvel-v2-VERSION-linux-ARCH.tar.gz: one folder with the
# VST3 and LV2 bundles, the CLAP, the Standalone (korvel-v2), korvel-render, korvel-state, the
# README, the licence, the notices of what is compiled in (libpng and libjpeg-turbo's from CODECS,
# their sources) and install.sh. The same build gives the same bytes (SOURCE_DATE_EPOCH, if set,
# dates every file).
#   make_tarball.sh BUILD CODECS ARCH VERSION OUT
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
checkout=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 codecs=$2 arch=$3 version=$4 out=$5
name=korvel-v2-$version-linux-$arch
artefacts="$build/Korvel_artefacts/Release"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/$name"
mkdir -p "$folder"
cp -r "$artefacts/VST3/KORVEL V2.vst3" "$artefacts/LV2/KORVEL V2.lv2" "$folder/"
cp "$artefacts/CLAP/KORVEL V2.clap" "$folder/"
cp "$artefacts/Standalone/KORVEL V2" "$folder/korvel-v2"
cp "$build/cli/korvel-render" "$build/cli/korvel-state" "$folder/"
cp "$checkout/README.md" "$checkout/LICENSE" "$checkout/packaging/linux/install.sh" "$folder/"
"$checkout/packaging/release/copy_notices.sh" "$codecs" "$folder/notices"
find "$folder" -type d -exec chmod 0755 {} +
find "$folder" -type f -exec chmod 0644 {} +
chmod 0755 "$folder/korvel-v2" "$folder/korvel-render" "$folder/korvel-state" "$folder/install.sh"

mkdir -p "$out"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-0}" -C "$stage" -cf - "$name" \
    | gzip -9n > "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
