#!/usr/bin/env bash
# Whole-process sync benchmark: `tarnwick-cli sync` next to rclone (and, for SFTP, unison) on the same
# loopback servers and the same generated tree, for each protocol, on loopback and behind a delay
# proxy (bench/tools/delay-proxy.py: 25 ms each way, a 50 ms round trip).
#   initial    the tree exists on one side only              (tarnwick sync | rclone bisync --resync | unison)
#   no-change  nothing changed since                          (tarnwick sync | rclone bisync | unison)
#   edits      1 % of the files edited on the computer and another 1 % on the server
#   join       a second computer's first sync: the whole tree comes down  (tarnwick sync | rclone copy | unison)
# After each phase every tool's two trees must be identical, and after the edits every edit of either
# side must be present on both. Ratios are tarnwick's seconds over the peer's (below 1: tarnwick wins).
# Where rclone cannot bisync (an FTP server without modification times), it copies both ways instead.
#
# Usage: bench/sync/sync-vs-rclone.sh BUILD_DIR [sftp] [ftps] [webdav]   (default: all three)
# Environment: FILES (10000) in FOLDERS (1000); DELAYS: one-way delays in ms, "0 25" by default;
# SHORT=1 for a quick check (500 files in 50 folders); BIG_MIB (1024, 0 to skip): one big file up and one
# down on loopback, next to OpenSSH's sftp (SFTP) or the curl tool (FTPS, WebDAV), with peak memory;
# PEERS ("rclone unison" by default, empty for none): the sync peers to run. Run as root (the test servers create their
# users). Installs rclone and unison from Debian when they are missing.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [protocol...]}")
shift
protocols=("${@:-sftp ftps webdav}")
read -r -a protocols <<<"${protocols[*]}"
repo=$(cd "$(dirname "$0")/../.." && pwd)
cli="$build/src/cli/tarnwick-cli"
if [[ ${SHORT:-0} == 1 ]]; then
    files=${FILES:-500} folders=${FOLDERS:-50} big_mib=${BIG_MIB:-64}
else
    files=${FILES:-10000} folders=${FOLDERS:-1000} big_mib=${BIG_MIB:-1024}
fi
read -r -a delays <<<"${DELAYS:-0 25}"
read -r -a peers <<<"${PEERS-rclone unison}"
runs() { [[ " ${peers[*]} " == *" $1 "* ]]; }

for tool in "${peers[@]}"; do
    command -v "$tool" >/dev/null || apt-get install -y -qq "$tool" >/dev/null
done

work=$(mktemp -d /tmp/tarnwick-sync-bench.XXXXXX)
mkdir -p "$work/unison-home"
export TARNWICK_TEST_STATE=$work/servers
mkdir -p "$TARNWICK_TEST_STATE"
started=()
proxy_pid=
cleanup() {
    [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null || true
    for script in "${started[@]}"; do
        [[ -n $script ]] && "$repo/tests/servers/$script.sh" stop >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

setting() { sed -n "s/^$2=//p" "$TARNWICK_TEST_STATE/$1.env"; }
seconds() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# Files of a few hundred bytes spread over folders.
make_tree() { # folder
    local per=$((files / folders)) d f
    for ((d = 0; d < folders; d++)); do
        mkdir -p "$1/dir$d"
        for ((f = 0; f < per; f++)); do printf 'file %d of folder %d\n%0300d\n' "$f" "$d" 0 >"$1/dir$d/f$f.txt"; done
    done
}

# The paths of 1 % of the files, from one of two disjoint sets (0: the computer's, 1: the server's).
edited_paths() { # set
    local per=$((files / folders)) index
    for ((index = $1 * 50; index < files; index += 100)); do
        echo "dir$((index / per))/f$((index % per)).txt"
    done
}

edit_side() { # folder set tag
    local path
    while read -r path; do printf 'edited on %s\n' "$3" >>"$1/$path"; done < <(edited_paths "$2")
}

# Both trees hold the same files with the same content (names starting with "." left out), and every
# edit of both sides is there.
check_same() { # phase tool left right [edits]
    diff -r -q -x '.*' "$3" "$4" >"$work/diff.out" 2>&1 || {
        head -20 "$work/diff.out" >&2
        fail "$2 $1: the trees differ"
    }
    [[ -z ${5:-} ]] && return 0
    local set tag path
    for set in 0 1; do
        tag=$([[ $set == 0 ]] && echo computer || echo server)
        while read -r path; do
            grep -q "edited on $tag" "$3/$path" || fail "$2 $1: the $tag's edit of $path was lost"
        done < <(edited_paths "$set")
    done
}

server_up() { # protocol
    case $1 in
    sftp) script=sshd; port=$(setting sshd PORT); user=$(setting sshd SHELL_USER)
        server_root=$(setting sshd SHELL_HOME) ;;
    ftps) script=vsftpd; port=$(setting vsftpd EXPLICIT_PORT); user=$(setting vsftpd USER)
        server_root=$(setting vsftpd ROOT)
        export CURL_CA_BUNDLE; CURL_CA_BUNDLE=$(setting vsftpd CA_FILE) ;;
    webdav) script=apache-webdav; port=$(setting apache-webdav PORT); user=$(setting apache-webdav USER)
        server_root=$(setting apache-webdav ROOT)
        export SSL_CERT_FILE; SSL_CERT_FILE=$(setting apache-webdav CA_FILE) ;;
    esac
    password=$(setting "$script" PASSWORD)
}

# The SSH test server logs in a system user whose home and password every sshd.sh start sets anew;
# another test run on the same machine may have changed them meanwhile.
reclaim_login() {
    if [[ ${script:-} == sshd ]]; then
        usermod --home "$(setting sshd SHELL_HOME)" "$user" >/dev/null 2>&1 || true
        echo "$user:$password" | chpasswd
    fi
}

# Where the tools connect: the server itself, or the delay proxy in front of it.
use_delay() { # one-way ms
    [[ -n $proxy_pid ]] && { kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; }
    proxy_pid=
    tool_port=$port
    [[ $1 == 0 ]] && return 0
    tool_port=$(. "$repo/tests/servers/server-common.sh" && free_port)
    python3 "$repo/bench/tools/delay-proxy.py" "$tool_port" "$port" "$1" &
    proxy_pid=$!
    for _ in $(seq 1 100); do (echo >"/dev/tcp/127.0.0.1/$tool_port") 2>/dev/null && return 0; sleep 0.1; done
    fail "the delay proxy did not start"
}

# Runs a command or function; prints its seconds.
timed() { # command...
    local start end
    reclaim_login
    start=$(seconds)
    "$@" >"$work/run.out" 2>&1 || { tail -30 "$work/run.out" >&2; return 1; }
    end=$(seconds)
    elapsed "$start" "$end"
}

# One tarnwick-cli sync in a home; prints "seconds peak-KiB".
tarnwick_timed() { # home
    local start end
    reclaim_login
    start=$(seconds)
    /usr/bin/time -f '%M' -o "$work/rss" env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
        "$cli" sync >"$work/run.out" 2>&1 || { tail -30 "$work/run.out" >&2; return 1; }
    end=$(seconds)
    echo "$(elapsed "$start" "$end") $(cat "$work/rss")"
}

# The account's root: below the login folder for SFTP, from the top for the others.
root_for() { # protocol name
    case $1 in sftp) echo "$2" ;; *) echo "/$2" ;; esac
}

# A fresh home for tarnwick-cli with one tested account on the server folder `root`, in folder mode.
tarnwick_home() { # name protocol root
    local home=$work/home-$1
    mkdir -p "$home"
    reclaim_login
    mkdir -p "$server_root/${3#/}"
    chown --reference="$server_root" "$server_root/${3#/}"
    (
        export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
        "$cli" defaults set Tarnwick.driveMode folder >/dev/null
        printf '%s\n' "$password" | "$cli" accounts set --protocol "$2" --host 127.0.0.1 --port "$tool_port" \
            --user "$user" --password-stdin --root "$3" >/dev/null
        "$cli" test >/dev/null
    )
    echo "$home"
}

drive_of() { # home
    local id
    id=$(HOME=$1 XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config "$cli" accounts show --json |
        sed -n 's/.*"id": *"\([0-9A-F-]*\)".*/\1/p' | head -1)
    echo "$1/data/Tarnwick/Tarnwick_$id"
}

rclone_remote() { # protocol
    local obscured
    obscured=$(rclone obscure "$password")
    case $1 in
    sftp) echo ":sftp,host=127.0.0.1,port=$tool_port,user=$user,pass=$obscured:" ;;
    ftps) echo ":ftp,host=127.0.0.1,port=$tool_port,user=$user,pass=$obscured,explicit_tls=true,no_check_certificate=true:" ;;
    # rclone 1.60's bisync needs modification times, which it reads from WebDAV only for these vendors.
    webdav) echo ":webdav,url='https://127.0.0.1:$tool_port/',vendor=owncloud,user=$user,pass=$obscured:" ;;
    esac
}

rclone_flags=()
rclone_run() { rclone --config /dev/null "${rclone_flags[@]}" "$@"; }

# rclone's two-way sync; "copy both ways" where bisync cannot work.
rclone_sync() { # mode local remote [--resync]
    if [[ $1 == bisync ]]; then
        rclone_run bisync "$2" "$3" --workdir "$work/bisync" ${4:-}
    else
        rclone_run copy --update "$2" "$3" && rclone_run copy --update "$3" "$2"
    fi
}

unison_run() { # local server-path
    HOME=$work/unison-home SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=none \
        unison "$1" "ssh://$user@127.0.0.1/$2" -batch -auto -times -perms 0 -confirmbigdel=false \
        -sshargs "-p $tool_port -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no"
}

# The protocol's own tool for one big file: OpenSSH's sftp, or the curl tool (password on its standard
# input, as tarnwick-cli gives it).
tool_name() { [[ $protocol == sftp ]] && echo sftp || echo curl; }
tool_url() { # path
    case $protocol in
    ftps) echo "ftp://127.0.0.1:$port/${1#/}" ;;
    webdav) echo "https://127.0.0.1:$port/${1#/}" ;;
    esac
}
tool_curl() { # curl arguments...
    local tls=()
    [[ $protocol == ftps ]] && tls=(--ssl-reqd --cacert "$CURL_CA_BUNDLE")
    [[ $protocol == webdav ]] && tls=(--cacert "$SSL_CERT_FILE")
    printf 'user = "%s:%s"\n' "$user" "$password" | curl -q -sS -f -K - "${tls[@]}" "$@"
}
tool_sftp() { # sftp command
    echo "$1" | SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid -w sftp -q -P "$port" \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
        -o PubkeyAuthentication=no "$user@127.0.0.1"
}
tool_put() { # local remote-path
    if [[ $protocol == sftp ]]; then tool_sftp "put $1 $2"; else tool_curl -T "$1" "$(tool_url "$2")"; fi
}
tool_get() { # remote-path local
    if [[ $protocol == sftp ]]; then tool_sftp "get $1 $2"; else tool_curl -o "$2" "$(tool_url "$1")"; fi
}

report=$work/report.txt
header='%-7s %5s %-10s %10s %12s %-8s %10s %7s\n'
printf "$header" protocol rtt phase tarnwick_s tarnwick_KiB peer peer_s ratio | tee "$report"
line() { printf "$header" "$@" | tee -a "$report"; }

for protocol in "${protocols[@]}"; do
    case $protocol in sftp) s=sshd ;; ftps) s=vsftpd ;; webdav) s=apache-webdav ;; *) fail "unknown protocol $protocol" ;; esac
    "$repo/tests/servers/$s.sh" start >/dev/null
    started+=("$s")
    server_up "$protocol"
    rclone_flags=()
    [[ $protocol == webdav ]] && rclone_flags=(--ca-cert "$SSL_CERT_FILE")
    printf '#!/bin/sh\necho %q\n' "$password" >"$work/askpass"
    chmod 0700 "$work/askpass"

    for delay in "${delays[@]}"; do
        use_delay "$delay"
        rtt="$((2 * delay))ms"
        tag=$protocol-$delay

        # Tarnwick: the tree starts on the drive.
        home=$(tarnwick_home "$tag" "$protocol" "$(root_for "$protocol" "bench-t-$tag")")
        drive=$(drive_of "$home")
        server_t=$server_root/bench-t-$tag
        make_tree "$drive"
        read -r t_init t_init_m < <(tarnwick_timed "$home")
        check_same initial tarnwick "$drive" "$server_t"
        read -r t_quiet t_quiet_m < <(tarnwick_timed "$home")
        grep -q 'Up to date' "$work/run.out" || echo "warning: tarnwick's no-change run transferred files" >&2
        check_same no-change tarnwick "$drive" "$server_t"
        edit_side "$drive" 0 computer
        edit_side "$server_t" 1 server
        read -r t_edit t_edit_m < <(tarnwick_timed "$home")
        check_same edits tarnwick "$drive" "$server_t" edits
        # A second computer joins: its first sync brings the whole tree down.
        joined=$(tarnwick_home "$tag-join" "$protocol" "$(root_for "$protocol" "bench-t-$tag")")
        read -r t_join t_join_m < <(tarnwick_timed "$joined")
        check_same join tarnwick "$(drive_of "$joined")" "$server_t"
        # On the log first: a peer that fails (rclone's FTPS runs now and then) ends the script.
        echo "tarnwick $protocol $rtt: initial $t_init s, no-change $t_quiet s, edits $t_edit s, join $t_join s" >&2

        # rclone: the same tree from a local folder.
        if runs rclone; then
            remote=$(rclone_remote "$protocol")
            local_r=$work/rclone-$tag
            server_r=$server_root/bench-r-$tag
            rm -rf "$work/bisync" && make_tree "$local_r"
            rclone_run mkdir "${remote}bench-r-$tag"
            mode=bisync
            if ! r_init=$(timed rclone_sync bisync "$local_r" "${remote}bench-r-$tag" --resync); then
                mode=copy
                r_init=$(timed rclone_sync copy "$local_r" "${remote}bench-r-$tag")
        fi
        check_same initial "rclone $mode" "$local_r" "$server_r"
        r_quiet=$(timed rclone_sync $mode "$local_r" "${remote}bench-r-$tag")
        check_same no-change "rclone $mode" "$local_r" "$server_r"
        sleep 1 # rclone compares modification times to the second
        edit_side "$local_r" 0 computer
        edit_side "$server_r" 1 server
        r_edit=$(timed rclone_sync $mode "$local_r" "${remote}bench-r-$tag")
        check_same edits "rclone $mode" "$local_r" "$server_r" edits
        r_join=$(timed rclone_run copy "${remote}bench-r-$tag" "$work/rclone-$tag-join")
        check_same join "rclone copy" "$work/rclone-$tag-join" "$server_r"
        line "$protocol" "$rtt" initial "$t_init" "$t_init_m" "rclone" "$r_init" "$(ratio "$t_init" "$r_init")"
        line "$protocol" "$rtt" no-change "$t_quiet" "$t_quiet_m" "rclone" "$r_quiet" "$(ratio "$t_quiet" "$r_quiet")"
        line "$protocol" "$rtt" edits "$t_edit" "$t_edit_m" "rclone" "$r_edit" "$(ratio "$t_edit" "$r_edit")"
        line "$protocol" "$rtt" join "$t_join" "$t_join_m" "rclone" "$r_join" "$(ratio "$t_join" "$r_join")"
        fi

        # unison over ssh, with the same binary on the server side.
        if [[ $protocol == sftp ]] && runs unison; then
            local_u=$work/unison-$tag
            server_u=$server_root/bench-u-$tag
            mkdir -p "$server_u" && chown --reference="$server_root" "$server_u"
            make_tree "$local_u"
            u_init=$(timed unison_run "$local_u" "$server_u")
            check_same initial unison "$local_u" "$server_u"
            u_quiet=$(timed unison_run "$local_u" "$server_u")
            check_same no-change unison "$local_u" "$server_u"
            edit_side "$local_u" 0 computer
            edit_side "$server_u" 1 server
            u_edit=$(timed unison_run "$local_u" "$server_u")
            check_same edits unison "$local_u" "$server_u" edits
            mkdir -p "$work/unison-$tag-join"
            u_join=$(timed unison_run "$work/unison-$tag-join" "$server_u")
            check_same join unison "$work/unison-$tag-join" "$server_u"
            line "$protocol" "$rtt" initial "$t_init" "$t_init_m" unison "$u_init" "$(ratio "$t_init" "$u_init")"
            line "$protocol" "$rtt" no-change "$t_quiet" "$t_quiet_m" unison "$u_quiet" "$(ratio "$t_quiet" "$u_quiet")"
            line "$protocol" "$rtt" edits "$t_edit" "$t_edit_m" unison "$u_edit" "$(ratio "$t_edit" "$u_edit")"
            line "$protocol" "$rtt" join "$t_join" "$t_join_m" unison "$u_join" "$(ratio "$t_join" "$u_join")"
        fi
    done
    use_delay 0

    # One big file each way on loopback, next to the protocol's own command-line tool: throughput and
    # peak memory.
    if ((big_mib > 0)); then
        home=$(tarnwick_home "big-$protocol" "$protocol" "$(root_for "$protocol" bench-big-t)")
        big_drive=$(drive_of "$home")
        big_server=$server_root/bench-big-t
        mkdir -p "$big_drive" "$work/big"
        head -c "$((big_mib << 20))" /dev/urandom >"$work/big/up.bin"
        cp "$work/big/up.bin" "$big_drive/up.bin"
        read -r t_up t_up_m < <(tarnwick_timed "$home")
        cmp -s "$work/big/up.bin" "$big_server/up.bin" || fail "tarnwick's big upload differs"
        cp "$work/big/up.bin" "$big_server/down.bin" && chown --reference="$server_root" "$big_server/down.bin"
        read -r t_down t_down_m < <(tarnwick_timed "$home")
        cmp -s "$work/big/up.bin" "$big_drive/down.bin" || fail "tarnwick's big download differs"
        tool_up=$(timed tool_put "$work/big/up.bin" "$(root_for "$protocol" bench-big-t)/tool.bin")
        cmp -s "$work/big/up.bin" "$big_server/tool.bin" || fail "$(tool_name) upload differs"
        rm -f "$work/big/tool.bin"
        tool_down=$(timed tool_get "$(root_for "$protocol" bench-big-t)/tool.bin" "$work/big/tool.bin")
        cmp -s "$work/big/up.bin" "$work/big/tool.bin" || fail "$(tool_name) download differs"
        rm -rf "$work/big" "$big_server"
        line "$protocol" 0ms "up${big_mib}MiB" "$t_up" "$t_up_m" "$(tool_name)" "$tool_up" "$(ratio "$t_up" "$tool_up")"
        line "$protocol" 0ms "down${big_mib}MiB" "$t_down" "$t_down_m" "$(tool_name)" "$tool_down" "$(ratio "$t_down" "$tool_down")"
    fi

    "$repo/tests/servers/$s.sh" stop >/dev/null
    started=("${started[@]/$s/}")
done
echo "ratio = tarnwick seconds / peer seconds (below 1: tarnwick is faster); KiB = tarnwick's peak resident memory"
cp "$report" "${REPORT:-/dev/null}" 2>/dev/null || true
