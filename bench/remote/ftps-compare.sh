#!/usr/bin/env bash
# Whole-process comparison of Tarnwick's FTPS client (bench tool ftps-transfer) with the curl tool and
# lftp on the same loopback servers: vsftpd (explicit TLS, no MLSD) and ProFTPD (explicit TLS, MLSD).
# Measures one file up and down (default 1 GiB) and a recursive listing of 1,000 files in 100 folders;
# prints MB/s, wall time, peak memory (max RSS of the process tree's largest member) and logins.
#   bench/remote/ftps-compare.sh [BUILD_DIR] [SIZE_MB]      (root: the servers log in system users)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
size_mb=${2:-1024}
tool=$build/bench/remote/ftps-transfer
[[ -x "$tool" ]] || { echo "build the ftps-transfer target first (-DTARNWICK_BUILD_BENCH=ON)" >&2; exit 1; }

export TARNWICK_TEST_STATE=/tmp/tarnwick-ftps-bench-state
work=$(mktemp -d /tmp/tarnwick-ftps-bench-XXXXXX)
cleanup() {
  "$repo/tests/servers/vsftpd.sh" stop >/dev/null 2>&1 || true
  "$repo/tests/servers/proftpd-ftps.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$repo/tests/servers/vsftpd.sh" start >/dev/null
"$repo/tests/servers/proftpd-ftps.sh" start >/dev/null

setting() { sed -n "s/^$2=//p" "$TARNWICK_TEST_STATE/$1.env"; }

echo "Creating a ${size_mb} MiB test file and a tree of 100 folders x 10 files..." >&2
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
bytes=$(stat -c %s "$work/big.bin")

# measure LABEL COMMAND...: runs the command, records "wall_seconds max_rss_kb" in $work/last.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/last" "$@" >"$work/out" 2>"$work/err" || {
    echo "FAILED: $*" >&2; cat "$work/err" >&2; return 1; }
}
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", (s > 0 ? b / 1e6 / s : 0) }'; }
row() { # tool operation extra
  read -r seconds rss <"$work/last"
  printf '| %-8s | %-9s | %-28s | %7s | %8s | %8.1f | %s\n' "$server" "$1" "$2" "$seconds" \
    "$( [[ $2 == list* ]] && echo - || rate "$seconds")" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$3"
}

curl_config() { printf 'user = "%s:%s"\n' "$user" "$password"; }
lftp_script() { # commands...
  {
    echo "set ssl:ca-file $ca"
    echo "set ftp:ssl-force true"
    echo "set ftp:ssl-protect-data true"
    echo "set ftp:passive-mode true"
    echo "set net:max-retries 1"
    echo "open -u $user,$password ftp://127.0.0.1:$port"
    printf '%s\n' "$@"
  } >"$work/lftp.cmds"
  chmod 0600 "$work/lftp.cmds"
}

make_tree() {
  for folder in $(seq -w 1 100); do
    mkdir -p "$root/tree/d$folder"
    for file in $(seq -w 1 10); do echo "file $folder/$file" >"$root/tree/d$folder/f$file.txt"; done
  done
  chown -R "$(stat -c %u:%g "$root")" "$root/tree"
}

# curl alone has no recursive listing: list the top folder, then each sub-folder (one login each).
curl_walk() {
  local names
  names=$(curl_config | curl -q -4 --disable-epsv --ssl-reqd --cacert "$ca" -s -K - --list-only "$base/tree/" | tr -d '\r')
  for name in $names; do
    curl_config | curl -q -4 --disable-epsv --ssl-reqd --cacert "$ca" -s -K - "$base/tree/$name/" >/dev/null
  done
  echo "curl_runs=$(( $(wc -w <<<"$names") + 1 ))"
}

echo "| server   | tool      | operation                    | wall s  | MB/s     | peak MiB | notes"
echo "|----------|-----------|------------------------------|---------|----------|----------|------"
for server in vsftpd proftpd; do
  if [[ $server == vsftpd ]]; then state=vsftpd; port=$(setting vsftpd EXPLICIT_PORT); strategy=unknown
  else state=proftpd-ftps; port=$(setting proftpd-ftps PORT); strategy=mlsd; fi
  user=$(setting $state USER); password=$(setting $state PASSWORD); root=$(setting $state ROOT)
  ca=$(setting $state CA_FILE); base=ftp://127.0.0.1:$port
  export CURL_CA_BUNDLE=$ca
  make_tree

  measure bash -c "echo '$password' | '$tool' 127.0.0.1 $port $user explicit $strategy upload '$work/big.bin' bench/big-tarnwick.bin"
  row tarnwick "upload ${size_mb} MiB" "$(cat "$work/out")"
  measure bash -c "$(declare -f curl_config); user='$user' password='$password' curl_config | curl -q -4 --disable-epsv --ssl-reqd --cacert '$ca' -s -K - --ftp-create-dirs -T '$work/big.bin' '$base/bench/big-curl.bin'"
  row curl "upload ${size_mb} MiB" ""
  lftp_script "put $work/big.bin -o /bench/big-lftp.bin"
  measure lftp -f "$work/lftp.cmds"
  row lftp "upload ${size_mb} MiB" ""

  measure bash -c "echo '$password' | '$tool' 127.0.0.1 $port $user explicit $strategy download bench/big-tarnwick.bin '$work/down.bin'"
  row tarnwick "download ${size_mb} MiB" "$(cat "$work/out")$(cmp -s "$work/big.bin" "$work/down.bin" && echo ' identical' || echo ' DIFFERENT')"
  rm -f "$work/down.bin"
  measure bash -c "$(declare -f curl_config); user='$user' password='$password' curl_config | curl -q -4 --disable-epsv --ssl-reqd --cacert '$ca' -s -K - -o '$work/down.bin' '$base/bench/big-curl.bin'"
  row curl "download ${size_mb} MiB" "$(cmp -s "$work/big.bin" "$work/down.bin" && echo identical || echo DIFFERENT)"
  rm -f "$work/down.bin"
  lftp_script "get /bench/big-lftp.bin -o $work/down.bin"
  measure lftp -f "$work/lftp.cmds"
  row lftp "download ${size_mb} MiB" "$(cmp -s "$work/big.bin" "$work/down.bin" && echo identical || echo DIFFERENT)"
  rm -f "$work/down.bin" "$root/bench/"*

  for listing_strategy in $strategy list; do
    measure bash -c "echo '$password' | '$tool' 127.0.0.1 $port $user explicit $listing_strategy list tree"
    row tarnwick "list 1000 files/100 folders ($listing_strategy)" "$(cat "$work/out") (101 folders listed)"
  done
  measure bash -c "$(declare -f curl_config curl_walk); user='$user' password='$password' ca='$ca' base='$base' curl_walk"
  row curl "list 1000 files/100 folders" "$(cat "$work/out") (one per folder)"
  lftp_script "find /tree"
  measure lftp -f "$work/lftp.cmds"
  row lftp "list 1000 files/100 folders" "$(( $(wc -l <"$work/out") )) lines, one login in all"
done
