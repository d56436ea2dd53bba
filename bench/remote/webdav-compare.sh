#!/usr/bin/env bash
# Whole-process comparison of the WebDAV client (bench/remote/webdav-transfer) with the curl tool on the
# same loopback Apache WebDAV server over https: one file up and down (MB/s, peak memory) and a
# recursive listing of FILES files in FOLDERS folders.
# Usage: webdav-compare.sh BUILD_DIR [SIZE_MIB=1024] [FOLDERS=1000] [FILES=10000]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: webdav-compare.sh BUILD_DIR [SIZE_MIB] [FOLDERS] [FILES]}" && pwd)
size_mib=${2:-1024}
folders=${3:-1000}
files=${4:-10000}
tool="$build/bench/remote/webdav-transfer"
[[ -x "$tool" ]] || { echo "build webdav-transfer first (-DTARNWICK_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /tmp/tarnwick-webdav-bench.XXXXXX)
export TARNWICK_TEST_STATE="$work/state"
cleanup() { "$here/../../tests/servers/apache-webdav.sh" stop || true; rm -rf "$work"; }
trap cleanup EXIT
"$here/../../tests/servers/apache-webdav.sh" start >/dev/null
setting() { sed -n "s/^$1=//p" "$TARNWICK_TEST_STATE/apache-webdav.env"; }
port=$(setting PORT); user=$(setting USER); password=$(setting PASSWORD)
ca=$(setting CA_FILE); root=$(setting ROOT); owner="$(setting DAV_UID):$(setting DAV_GID)"
base="https://127.0.0.1:$port"
export SSL_CERT_FILE="$ca" WEBDAV_HOST=127.0.0.1 WEBDAV_PORT="$port" WEBDAV_USER="$user" WEBDAV_PASSWORD="$password"

# curl reads the credential from a private config file, so it never shows in a process list.
(umask 077 && printf 'user = "%s:%s"\n' "$user" "$password" >"$work/auth.conf")
curl_run=(curl -sS -f -K "$work/auth.conf" --cacert "$ca")

# Runs a command under GNU time; prints "<seconds> <peak KiB>".
measure() {
  local out="$work/time.txt"
  /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null
  cat "$out"
}

report() { # name seconds kib bytes
  awk -v n="$1" -v s="$2" -v k="$3" -v b="$4" \
    'BEGIN { printf "%-28s %8.2f s %9.1f MB/s %8.1f MiB peak\n", n, s, (s > 0 ? b / s / 1e6 : 0), k / 1024 }'
}

echo "payload: ${size_mib} MiB; listing: $files files in $folders folders; server: Apache on $base"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/payload.bin"
bytes=$((size_mib * 1048576))

read -r s k < <(measure "${curl_run[@]}" -T "$work/payload.bin" "$base/curl.bin")
report "curl upload" "$s" "$k" "$bytes"
read -r s k < <(measure "$tool" upload "$work/payload.bin" /tarnwick.bin)
report "tarnwick upload" "$s" "$k" "$bytes"
read -r s k < <(measure "${curl_run[@]}" -o "$work/curl-down.bin" "$base/curl.bin")
report "curl download" "$s" "$k" "$bytes"
read -r s k < <(measure "$tool" download /tarnwick.bin "$work/tarnwick-down.bin")
report "tarnwick download" "$s" "$k" "$bytes"
cmp -s "$work/payload.bin" "$work/tarnwick-down.bin" || { echo "downloaded file differs" >&2; exit 1; }
cmp -s "$work/payload.bin" "$root/tarnwick.bin" || { echo "uploaded file differs" >&2; exit 1; }
rm -f "$work"/*.bin "$root"/*.bin

# The tree is made on the server's disk; curl is given every folder's URL up front (one process,
# one connection), while the client discovers the folders as it walks.
per_folder=$((files / folders))
for ((d = 0; d < folders; d++)); do
  mkdir -p "$root/tree/d$d"
  for ((f = 0; f < per_folder; f++)); do : >"$root/tree/d$d/file-$f.txt"; done
done
chown -R "$owner" "$root/tree"
{
  printf 'request = "PROPFIND"\nheader = "Depth: 1"\noutput = "/dev/null"\nurl = "%s/tree/"\n' "$base"
  for ((d = 0; d < folders; d++)); do printf 'output = "/dev/null"\nurl = "%s/tree/d%d/"\n' "$base" "$d"; done
} >"$work/list.conf"
read -r s k < <(measure "${curl_run[@]}" -K "$work/list.conf")
report "curl listing (PROPFIND x$((folders + 1)))" "$s" "$k" 0
read -r s k < <(measure "$tool" list /tree)
report "tarnwick listing" "$s" "$k" 0
"$tool" list /tree
