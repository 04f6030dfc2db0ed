#!/usr/bin/env bash
# Installs freshly built bundles for this user (scripts/run): each BUNDLE (a folder, or a plug-in
# that is one file, as the CLAP is) goes into INTO, its files copied over those already there.
# Nothing the build does not make is removed: LV2 hosts save presets into the plug-in's bundle.
# Refused (one line, exit 2, before anything is copied) where the bundle there, or anything in it
# the copy would write, is a symbolic link (the copy would write into someone else's files), and
# where packaging/linux/install.sh installed it (its list names it): that install is its own to
# replace or remove.
#   install_bundle.sh BUNDLE INTO [BUNDLE INTO]...
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
[ $# -gt 0 ] && [ $(($# % 2)) = 0 ] || { echo "usage: install_bundle.sh BUNDLE INTO [BUNDLE INTO]..." >&2; exit 2; }

refuse () { echo "install_bundle.sh: $1; nothing installed" >&2; exit 2; }
share=$HOME/.local/share/korvel-v2

# Every pair is checked before any is copied, so that a refusal leaves both bundles as they were.
for ((i = 1; i < $#; i += 2)); do
    from=${!i} j=$((i + 1))
    to=${!j}/$(basename "$from")
    # install.sh writes "installing" before it copies and renames it "installed" once done. Its
    # lines are "- - FOLDER", "CHECKSUM SIZE FILE" (a one-file plug-in) or, in the first
    # release's list, the path alone.
    for list in "$share/installed" "$share/installing"; do
        [ ! -f "$list" ] || ! to=$to awk '{ sub(/^(- - |[0-9]+ [0-9]+ )/, "") } $0 == ENVIRON["to"] { found = 1 } END { exit !found }' < "$list" ||
            refuse "$to was installed by install.sh (listed in $list); run that install's ./install.sh --uninstall first"
    done
    while IFS= read -r -d '' path; do
        [ ! -L "${!j}/$path" ] || refuse "${!j}/$path is a symbolic link, which this script does not follow"
    done < <(cd "$(dirname "$from")" && find "$(basename "$from")" -print0)
done

for ((i = 1; i < $#; i += 2)); do
    from=${!i} j=$((i + 1))
    mkdir -p "${!j}"
    # A file is made anew, never written through: it may be a hard link to one of the user's.
    cp -R --remove-destination "$from" "${!j}/"
    echo "installed ${!j}/$(basename "$from")"
done
