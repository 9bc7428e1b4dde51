#!/usr/bin/env bash
# Builds Qavel and starts it on the bundled demo: a small local news spool and a mailbox
# under a throw-away home directory, so no server is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++ build-essential)
# TLS and news compression: OpenSSL and zlib.
for p in libssl-dev zlib1g-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVEL_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc 2>/dev/null || echo 2)" --target qavel >/dev/null

home=$(mktemp -d "${TMPDIR:-/tmp}/qavel-demo.XXXXXX")
trap 'rm -rf "$home"' EXIT
cp -r demo/spool "$home/spool"
cp -r demo/Mail "$home/Mail"
chmod 700 "$home/Mail"; chmod 600 "$home/Mail"/*
cp demo/qavel_setup "$home/.qavel_setup"
cp demo/jnames "$home/jnames"
# An empty mark-file: everything unread, and no "Can't load mark-file." at each start.
: > "$home/.newsrc"
# Posting and mail sending work without a server: the posting command files articles into
# the demo spool, the mail transfer command appends mails to the demo mailbox.
cp -r demo/bin "$home/bin"

export HOME="$home" USER="${USER:-demo}" NAME="${NAME:-Demo User}" DOMAINNAME="${DOMAINNAME:-example.org}"
export NEWSSPOOL="$home/spool" NEWSLIB="$home/spool"
export MBOX="$home/Mail"
export QAVEL_INEWS="$home/bin/inews" QAVEL_SENDMAIL="$home/bin/sendmail -t -i"
unset NNTPSERVER SMTPSERVER POP3SERVER
"$top/build-demo/qavel" -D - -M - -P - "$@"
