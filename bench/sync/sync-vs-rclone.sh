#!/usr/bin/env bash
# Whole-process sync benchmark: `tarnwick-cli sync` next to rclone on the same loopback server and the
# same generated trees, for each protocol.
#   1. initial upload of 1,000 small files in 100 folders   (tarnwick sync   vs  rclone copy)
#   2. no-change sync of 10,000 files in 1,000 folders       (tarnwick sync   vs  rclone bisync)
#   3. upload of one 1 GiB file, with peak memory            (tarnwick sync   vs  rclone copy)
# Usage: bench/sync/sync-vs-rclone.sh BUILD_DIR [sftp] [ftps] [webdav]   (default: all three)
# Environment: SMALL_FILES (1000), SMALL_FOLDERS (100), QUIET_FILES (10000), QUIET_FOLDERS (1000),
# BIG_MIB (1024) to shrink a run. Run as root (the test servers create their users). Needs rclone.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [protocol...]}")
shift
protocols=("${@:-sftp ftps webdav}")
read -r -a protocols <<<"${protocols[*]}"
repo=$(cd "$(dirname "$0")/../.." && pwd)
cli="$build/src/cli/tarnwick-cli"
small_files=${SMALL_FILES:-1000} small_folders=${SMALL_FOLDERS:-100}
quiet_files=${QUIET_FILES:-10000} quiet_folders=${QUIET_FOLDERS:-1000}
big_mib=${BIG_MIB:-1024}

work=$(mktemp -d /tmp/tarnwick-sync-bench.XXXXXX)
export TARNWICK_TEST_STATE=$work/servers
mkdir -p "$TARNWICK_TEST_STATE"
started=()
cleanup() {
    for script in "${started[@]}"; do "$repo/tests/servers/$script.sh" stop >/dev/null 2>&1 || true; done
    rm -rf "$work"
}
trap cleanup EXIT

setting() { sed -n "s/^$2=//p" "$TARNWICK_TEST_STATE/$1.env"; }
seconds() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Files of a few hundred bytes spread over folders, as a source tree for both tools.
make_tree() { # folder files folders
    local folder=$1 files=$2 folders=$3 per
    per=$((files / folders))
    for ((d = 0; d < folders; d++)); do
        mkdir -p "$folder/dir$d"
        for ((f = 0; f < per; f++)); do printf 'file %d of folder %d\n%0300d\n' "$f" "$d" 0 >"$folder/dir$d/f$f.txt"; done
    done
}

# A fresh home for tarnwick-cli with one account on the server's folder `root`, tested and in folder mode.
tarnwick_home() { # name protocol root
    local home=$work/home-$1
    mkdir -p "$home"
    reclaim_login
    rclone --config /dev/null "${flags[@]}" mkdir "$remote$3" # the connection test lists it
    (
        export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
        "$cli" defaults set Tarnwick.driveMode folder >/dev/null
        printf '%s\n' "$password" | "$cli" accounts set --protocol "$2" --host 127.0.0.1 --port "$port" \
            --user "$user" --password-stdin --root "$3" >/dev/null
        "$cli" test >/dev/null
    )
    echo "$home"
}

# Runs tarnwick-cli sync in a home; prints "seconds peak-KiB".
tarnwick_sync() { # home
    local start end
    reclaim_login
    start=$(seconds)
    HOME=$1 XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config /usr/bin/time -f '%M' -o "$work/rss" \
        "$cli" sync >"$work/sync.out" 2>&1 || { cat "$work/sync.out" >&2; return 1; }
    end=$(seconds)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') $(cat "$work/rss")"
}

drive_of() { # home
    local id
    id=$(HOME=$1 XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config "$cli" accounts show --json |
        sed -n 's/.*"id": *"\([0-9A-F-]*\)".*/\1/p' | head -1)
    echo "$1/data/Tarnwick/Tarnwick_$id"
}

# The SSH test server logs in a system user whose home and password every sshd.sh start sets anew;
# another test run on the same machine may have changed them meanwhile.
reclaim_login() {
    if [[ ${script:-} == sshd ]]; then
        usermod --home "$(setting sshd SHELL_HOME)" "$user" >/dev/null 2>&1 || true
        echo "$user:$password" | chpasswd
    fi
}

rclone_timed() { # rclone arguments...; prints "seconds peak-KiB"
    local start end
    reclaim_login
    start=$(seconds)
    /usr/bin/time -f '%M' -o "$work/rss" rclone --config /dev/null "$@" >"$work/rclone.out" 2>&1 ||
        { cat "$work/rclone.out" >&2; return 1; }
    end=$(seconds)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') $(cat "$work/rss")"
}

server_up() { # protocol
    case $1 in
    sftp) script=sshd; port=$(setting sshd PORT); user=$(setting sshd SHELL_USER) ;;
    ftps) script=vsftpd; port=$(setting vsftpd EXPLICIT_PORT); user=$(setting vsftpd USER)
        export CURL_CA_BUNDLE; CURL_CA_BUNDLE=$(setting vsftpd CA_FILE) ;;
    webdav) script=apache-webdav; port=$(setting apache-webdav PORT); user=$(setting apache-webdav USER)
        export SSL_CERT_FILE; SSL_CERT_FILE=$(setting apache-webdav CA_FILE) ;;
    esac
    password=$(setting "$script" PASSWORD)
}

start_server() { # protocol
    local script
    case $1 in sftp) script=sshd ;; ftps) script=vsftpd ;; webdav) script=apache-webdav ;; esac
    "$repo/tests/servers/$script.sh" start >/dev/null
    started+=("$script")
}

rclone_remote() { # protocol; the remote's connection string
    local obscured
    obscured=$(rclone obscure "$password")
    case $1 in
    sftp) echo ":sftp,host=127.0.0.1,port=$port,user=$user,pass=$obscured:" ;;
    ftps) echo ":ftp,host=127.0.0.1,port=$port,user=$user,pass=$obscured,explicit_tls=true,no_check_certificate=true:" ;;
    # rclone 1.60's bisync needs modification times, which it reads from WebDAV only for these vendors.
    webdav) echo ":webdav,url='https://127.0.0.1:$port/',vendor=owncloud,user=$user,pass=$obscured:" ;;
    esac
}

root_for() { # protocol name; the server folder of one scenario
    case $1 in sftp) echo "bench-$2" ;; *) echo "/bench-$2" ;; esac
}

report=$work/report.txt
printf '%-7s %-26s %10s %10s %7s %12s %12s\n' protocol scenario tarnwick_s rclone_s ratio tarnwick_KiB rclone_KiB |
    tee "$report"
line() { printf '%-7s %-26s %10s %10s %7s %12s %12s\n' "$@" | tee -a "$report"; }

for protocol in "${protocols[@]}"; do
    start_server "$protocol"
    server_up "$protocol"
    remote=$(rclone_remote "$protocol")
    flags=()
    [[ $protocol == webdav ]] && flags=(--ca-cert "$SSL_CERT_FILE")

    # 1. initial upload of small files
    home=$(tarnwick_home "up-$protocol" "$protocol" "$(root_for "$protocol" up-t)")
    make_tree "$(drive_of "$home")" "$small_files" "$small_folders"
    read -r t_s t_m < <(tarnwick_sync "$home")
    make_tree "$work/src-up-$protocol" "$small_files" "$small_folders"
    read -r r_s r_m < <(rclone_timed "${flags[@]}" copy "$work/src-up-$protocol" "$remote$(root_for "$protocol" up-r)")
    line "$protocol" "upload ${small_files} small files" "$t_s" "$r_s" "$(ratio "$t_s" "$r_s")" "$t_m" "$r_m"

    # 2. no-change sync of a large tree (after both tools have settled on it)
    home=$(tarnwick_home "quiet-$protocol" "$protocol" "$(root_for "$protocol" quiet-t)")
    make_tree "$(drive_of "$home")" "$quiet_files" "$quiet_folders"
    for _ in 1 2 3; do tarnwick_sync "$home" >/dev/null; done
    read -r t_s t_m < <(tarnwick_sync "$home")
    grep -q 'Up to date' "$work/sync.out" || echo "warning: the timed tarnwick run was not a no-change run" >&2
    make_tree "$work/src-quiet-$protocol" "$quiet_files" "$quiet_folders"
    rclone --config /dev/null "${flags[@]}" mkdir "$remote$(root_for "$protocol" quiet-r)"
    # bisync needs modification times on both sides; an FTP server without MLSD (vsftpd) has none
    # for rclone, and then a copy with nothing to copy is the closest no-change run it can make.
    mode=bisync
    if rclone_timed "${flags[@]}" bisync --resync --workdir "$work/bisync-$protocol" \
        "$work/src-quiet-$protocol" "$remote$(root_for "$protocol" quiet-r)" >/dev/null; then
        read -r r_s r_m < <(rclone_timed "${flags[@]}" bisync --workdir "$work/bisync-$protocol" \
            "$work/src-quiet-$protocol" "$remote$(root_for "$protocol" quiet-r)")
    else
        mode=copy
        rclone_timed "${flags[@]}" copy "$work/src-quiet-$protocol" "$remote$(root_for "$protocol" quiet-r)" >/dev/null
        read -r r_s r_m < <(rclone_timed "${flags[@]}" copy "$work/src-quiet-$protocol" \
            "$remote$(root_for "$protocol" quiet-r)")
    fi
    line "$protocol" "no-change ${quiet_files} ($mode)" "$t_s" "$r_s" "$(ratio "$t_s" "$r_s")" "$t_m" "$r_m"

    # 3. one big file
    home=$(tarnwick_home "big-$protocol" "$protocol" "$(root_for "$protocol" big-t)")
    mkdir -p "$(drive_of "$home")"
    head -c "$((big_mib << 20))" /dev/urandom >"$(drive_of "$home")/big.bin"
    read -r t_s t_m < <(tarnwick_sync "$home")
    mkdir -p "$work/src-big-$protocol"
    mv "$(drive_of "$home")/big.bin" "$work/src-big-$protocol/big.bin"
    read -r r_s r_m < <(rclone_timed "${flags[@]}" copy "$work/src-big-$protocol" "$remote$(root_for "$protocol" big-r)")
    rm -rf "$work/src-big-$protocol"
    line "$protocol" "upload ${big_mib} MiB file" "$t_s" "$r_s" "$(ratio "$t_s" "$r_s")" "$t_m" "$r_m"

    case $protocol in sftp) s=sshd ;; ftps) s=vsftpd ;; webdav) s=apache-webdav ;; esac
    "$repo/tests/servers/$s.sh" stop >/dev/null
    started=("${started[@]/$s/}")
done
echo "ratio = tarnwick seconds / rclone seconds (below 1: tarnwick is faster); KiB = peak resident memory"
