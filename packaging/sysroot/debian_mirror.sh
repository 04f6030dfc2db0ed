#!/usr/bin/env bash
# Prints the address of the Debian archive this machine's apt takes bookworm from, however its
# sources are written (one-line sources.list and sources.list.d/*.list, or deb822
# sources.list.d/*.sources): apt reads them itself, in its own order. An installation disc is no
# place to fetch sources from; with no other bookworm source, Debian's own redirector.
# KORVEL_APT_ETC names another apt configuration folder than /etc/apt.
#   debian_mirror.sh
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
uris=$(apt-get -o Dir::Etc="${KORVEL_APT_ETC:-/etc/apt}" indextargets --no-release-info --format '$(REPO_URI)' 'Release: bookworm')
uri=$(grep -v -m 1 '^cdrom:' <<< "$uris" || true)
if [ -z "$uri" ]; then
    uri=http://deb.debian.org/debian/
    echo "debian_mirror.sh: apt has no bookworm source here; taking $uri" >&2
fi
echo "$uri"
