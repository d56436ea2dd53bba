#!/usr/bin/env bash
# Whole-process comparison of SFTPClient (through sftp-transfer) with OpenSSH's sftp client against
# the same loopback sshd: one 1 GiB file up and down (MiB/s and peak memory), and a recursive listing
# of 10,000 files in 1,000 folders. Each measurement runs once; the files are in the page cache for
# both clients alike. Runs as root (the test server creates its users); needs scripts/setup.sh.
#   bench/remote/sftp-compare.sh [BUILD_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build}
tool=$build/bench/remote/sftp-transfer
[[ -x "$tool" ]] || { echo "sftp-compare.sh: build the sftp-transfer target first ($tool)" >&2; exit 1; }

work=$(mktemp -d /tmp/tarnwick-sftp-bench.XXXXXX)
export TARNWICK_TEST_STATE=$work/state
cleanup() {
    "$repo/tests/servers/sshd.sh" stop || true
    rm -rf "$work"
}
trap cleanup EXIT
"$repo/tests/servers/sshd.sh" start >/dev/null
setting() { sed -n "s/^$1=//p" "$TARNWICK_TEST_STATE/sshd.env"; }

host=$(setting HOST)
port=$(setting PORT)
user=$(setting SHELL_USER)
remote_root="$(setting SHELL_HOME)/root"
export TARNWICK_BENCH_HOST=$host TARNWICK_BENCH_PORT=$port TARNWICK_BENCH_USER=$user
export TARNWICK_BENCH_PASSWORD=$(setting PASSWORD)
export TARNWICK_BENCH_KNOWN_HOSTS=$work/known_hosts_tarnwick

# OpenSSH's client reads the password from an askpass helper; batch mode (-b) would forbid passwords.
printf '#!/bin/sh\nprintf "%%s\\n" "$TARNWICK_BENCH_PASSWORD"\n' >"$work/askpass"
chmod 0700 "$work/askpass"
# openssh-sftp BATCH: runs OpenSSH's sftp with the batch's commands on standard input.
cat >"$work/openssh-sftp" <<SCRIPT
#!/bin/sh
SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force exec sftp -q -P "$port" \\
    -o UserKnownHostsFile="$work/known_hosts_openssh" -o StrictHostKeyChecking=accept-new \\
    -o PubkeyAuthentication=no -o PreferredAuthentications=password "$user@$host" <"\$1" >/dev/null
SCRIPT
chmod 0700 "$work/openssh-sftp"

# Prints "seconds peak-KiB" of one whole process.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/output"
    cat "$work/time"
}

report() { # label seconds peak-KiB [bytes]
    local rate="-"
    [[ -n "${4:-}" ]] && rate=$(awk -v b="$4" -v s="$2" 'BEGIN { printf "%.1f MiB/s", b / 1048576 / s }')
    printf '%-34s %8.2f s  %14s  peak %7.1f MiB\n' "$1" "$2" "$rate" "$(awk -v k="$3" 'BEGIN { print k / 1024 }')"
}

size=$((1024 * 1024 * 1024))
echo "Creating a 1 GiB file and a tree of 10,000 files in 1,000 folders ..."
head -c "$size" /dev/urandom >"$work/big.bin"
tree="$remote_root/tree"
for top in $(seq -w 0 99); do
    for sub in "" $(seq 1 9); do
        folder="$tree/d$top${sub:+/s$sub}"
        mkdir -p "$folder"
        (cd "$folder" && touch f0 f1 f2 f3 f4 f5 f6 f7 f8 f9)
    done
done
chown -R "$user:" "$remote_root"
(cd "$tree" && find . -type d | sed "s|^\.|ls -l $tree|") >"$work/list.batch"

echo "Server: OpenSSH $(sshd -V 2>&1 | head -1 || true) on $host:$port; libssh2 $(dpkg-query -W -f='${Version}' libssh2-1)"
echo
echo "put $work/big.bin $remote_root/openssh.bin" >"$work/put.batch"
echo "get $remote_root/openssh.bin $work/openssh.back" >"$work/get.batch"

read -r seconds peak < <(measure "$tool" upload "$work/big.bin" "$remote_root/tarnwick.bin")
report "Tarnwick upload 1 GiB" "$seconds" "$peak" "$size"
read -r seconds peak < <(measure "$work/openssh-sftp" "$work/put.batch")
report "OpenSSH sftp put 1 GiB" "$seconds" "$peak" "$size"
read -r seconds peak < <(measure "$tool" download "$remote_root/tarnwick.bin" "$work/tarnwick.back")
report "Tarnwick download 1 GiB" "$seconds" "$peak" "$size"
read -r seconds peak < <(measure "$work/openssh-sftp" "$work/get.batch")
report "OpenSSH sftp get 1 GiB" "$seconds" "$peak" "$size"
cmp -s "$work/big.bin" "$work/tarnwick.back" || { echo "Tarnwick's download differs from the original" >&2; exit 1; }
cmp -s "$work/big.bin" "$remote_root/tarnwick.bin" || { echo "Tarnwick's upload differs from the original" >&2; exit 1; }

read -r seconds peak < <(measure "$tool" list "$tree")
report "Tarnwick recursive listing" "$seconds" "$peak"
read -r seconds peak < <(measure "$work/openssh-sftp" "$work/list.batch")
report "OpenSSH sftp ls -l of each folder" "$seconds" "$peak"
