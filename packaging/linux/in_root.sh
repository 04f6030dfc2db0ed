#!/usr/bin/env bash
# Runs COMMAND as root in ROOT, a Debian made by debootstrap: with its own /dev, /proc and /tmp
# and this machine's name servers (for its apt), and nothing else of this machine.
#   in_root.sh ROOT COMMAND...
set -euo pipefail
root=$1
shift
exec bwrap --bind "$root" / --dev /dev --proc /proc --perms 1777 --tmpfs /tmp --ro-bind /etc/resolv.conf /etc/resolv.conf \
    --setenv DEBIAN_FRONTEND noninteractive --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /root "$@"
