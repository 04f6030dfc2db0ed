#!/usr/bin/env bash
# Prints the project's version, from the one place it is set: the project line of CMakeLists.txt.
#   version.sh
set -euo pipefail
version=$(sed -n 's/^project (korvel-v2 VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || { echo "version.sh: CMakeLists.txt's project line gives no version" >&2; exit 1; }
echo "$version"
