#!/usr/bin/env bash
# compare_openssl.sh [BUILD_DIR]: secure-folder encryption next to "openssl speed -evp aes-256-gcm".
# Prints OpenSSL's 16 KiB-block figure, the in-memory format at 16 KiB and 1 MiB, and file-to-file
# streaming of a TARNWICK_BENCH_FILE_MIB (default 1024) MiB file in TARNWICK_BENCH_DIR (default
# /var/tmp) with each direction in a process of its own, so each peak resident size is its own. A
# plain copy of the same file shows what the kernel's reads and writes alone cost there.
# Figures are per CPU second (as openssl speed counts) and per wall-clock second.
set -euo pipefail

build=${1:-build}
bench=$build/bench/securefolder/securefolder_bench
[[ -x "$bench" ]] || { echo "compare_openssl.sh: build $bench first (-DTARNWICK_BUILD_BENCH=ON)" >&2; exit 2; }
export TARNWICK_BENCH_DIR=${TARNWICK_BENCH_DIR:-/var/tmp}
export TARNWICK_BENCH_FILE_MIB=${TARNWICK_BENCH_FILE_MIB:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mb_per_s() { awk -v bytes="$1" -v seconds="$2" 'BEGIN { printf "%.0f MB/s", bytes / seconds / 1e6 }'; }

echo "== openssl speed -evp aes-256-gcm, 16384-byte blocks (per CPU second)"
openssl_kbytes=$(openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null | awk '/^AES-256-GCM/ { sub("k", "", $2); print $2 }')
openssl_bytes=$(awk -v k="$openssl_kbytes" 'BEGIN { print k * 1000 }')
echo "OpenSSL: $(mb_per_s "$openssl_bytes" 1)"

echo "== in memory (per CPU second)"
"$bench" --benchmark_filter=InMemory --benchmark_format=csv 2>/dev/null |
  awk -F, -v base="$openssl_bytes" '/^"BM_/ { gsub("\"", "", $1); printf "%-28s %6.0f MB/s  %5.1f %% of OpenSSL\n", $1, $6 / 1e6, 100 * $6 / base }'

echo "== file to file, ${TARNWICK_BENCH_FILE_MIB} MiB in $TARNWICK_BENCH_DIR"
bytes=$((TARNWICK_BENCH_FILE_MIB * 1048576))
for direction in EncryptFile DecryptFile; do
  /usr/bin/time -v -o "$work/time.txt" "$bench" --benchmark_filter="$direction" --benchmark_format=csv \
    >"$work/result.csv" 2>/dev/null
  line=$(grep "$direction" "$work/result.csv")
  real_ms=$(echo "$line" | cut -d, -f3)
  cpu_ms=$(echo "$line" | cut -d, -f4)
  peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(" ", "", $2); print $2 }' "$work/time.txt")
  printf '%-12s wall %6.0f ms (%s)  cpu %6.0f ms (%s, %.1f %% of OpenSSL)  peak RSS %.1f MiB\n' \
    "$direction" "$real_ms" "$(mb_per_s "$bytes" "$(awk -v m="$real_ms" 'BEGIN { print m / 1000 }')")" \
    "$cpu_ms" "$(mb_per_s "$bytes" "$(awk -v m="$cpu_ms" 'BEGIN { print m / 1000 }')")" \
    "$(awk -v b="$bytes" -v m="$cpu_ms" -v base="$openssl_bytes" 'BEGIN { print 100 * b / (m / 1000) / base }')" \
    "$(awk -v k="$peak_kb" 'BEGIN { print k / 1024 }')"
done

echo "== plain copy of the same file (kernel reads and writes only)"
plain=$TARNWICK_BENCH_DIR/tarnwick-bench-copy-source
head -c "$bytes" /dev/zero >"$plain"
/usr/bin/time -f "%e %U %S" -o "$work/copy.txt" dd if="$plain" of="$plain.copy" bs=1M conv=fsync status=none
read -r copy_wall copy_user copy_system <"$work/copy.txt"
rm -f "$plain" "$plain.copy"
echo "dd bs=1M conv=fsync: wall ${copy_wall} s ($(mb_per_s "$bytes" "$copy_wall")), cpu $(awk -v u="$copy_user" -v s="$copy_system" 'BEGIN { print u + s }') s"
