#!/usr/bin/env bash
# Which Debian archive the Windows sysroot fetches its sources from (packaging/sysroot/debian_mirror.sh),
# for each way a Debian 12 may list apt's sources: deb822 .sources, one-line sources.list or
# .list, both, or none at all, in apt configuration folders made for the purpose.
#   check_debian_mirror.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

deb822='Types: deb
URIs: http://disabled.invalid/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb822.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'
classic='# deb cdrom:[Debian GNU/Linux 12.0.0 _Bookworm_ - Official amd64 DVD Binary-1 20230610-10:23]/ bookworm main
deb cdrom:[Debian GNU/Linux 12.0.0 _Bookworm_ - Official amd64 DVD Binary-1 20230610-10:23]/ bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://classic.invalid/debian bookworm main contrib
deb http://security.invalid/debian-security bookworm-security main
'
security='deb http://security.invalid/debian-security bookworm-security main
'
disc='deb cdrom:[Debian GNU/Linux 12.0.0 _Bookworm_ - Official amd64 DVD Binary-1 20230610-10:23]/ bookworm main
'

row () {  # NAME ARCHIVE [FILE CONTENT]...: an apt folder holding those files gives that archive
    local name=$1 want=$2 etc="$tmp/$1" got status=0
    shift 2
    mkdir -p "$etc/sources.list.d"
    while [ $# -gt 0 ]; do printf '%s' "$2" > "$etc/$1"; shift 2; done
    got=$(KORVEL_APT_ETC="$etc" "$root/packaging/sysroot/debian_mirror.sh" 2> "$tmp/$name.err") || status=$?
    if [ "$status" = 0 ] && [ "$got" = "$want" ]; then
        echo "$name: $got"
    else
        echo "FAIL: $name: exit $status, \"$got\", not $want; $(cat "$tmp/$name.err")"
        failed=1
    fi
}

row deb822-only http://deb822.invalid/debian/ sources.list.d/debian.sources "$deb822"
row classic-only http://classic.invalid/debian/ sources.list "$classic"
row classic-in-a-list-file http://classic.invalid/debian/ sources.list.d/mirror.list "$classic"
# apt reads sources.list first.
row both http://classic.invalid/debian/ sources.list "$classic" sources.list.d/debian.sources "$deb822"
row both-bookworm-in-deb822 http://deb822.invalid/debian/ sources.list "$security" sources.list.d/debian.sources "$deb822"
row neither http://deb.debian.org/debian/
row only-a-disc http://deb.debian.org/debian/ sources.list "$disc"

# Taking Debian's redirector is said, in one line.
for name in neither only-a-disc; do
    [ "$(wc -l < "$tmp/$name.err")" = 1 ] && grep -q 'no bookworm source' "$tmp/$name.err" ||
        { echo "FAIL: $name: its note on standard error: $(cat "$tmp/$name.err")"; failed=1; }
done
exit $failed
