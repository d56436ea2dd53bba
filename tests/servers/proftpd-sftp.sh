#!/usr/bin/env bash
# ProFTPD with mod_sftp on 127.0.0.1: an SFTP server that refuses command execution at the channel
# level, as many SFTP-only hosts do. One virtual user (AuthUserFile) owns a home in a temporary folder;
# the details go to $TARNWICK_TEST_STATE/proftpd-sftp.env.
#   proftpd-sftp.sh start | stop
set -euo pipefail

server=proftpd-sftp
proftpd_root=${TARNWICK_PROFTPD_ROOT:-/opt/tarnwick-test/proftpd}
state_dir=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the folder for server state}
env_file="$state_dir/$server.env"
user=tarnwick-sftp
# The virtual user runs as nobody:nogroup; ProFTPD switches to it after login.
uid=65534
gid=65534

source "$(dirname "$0")/server-common.sh"

write_config() {
    local dir=$1 port=$2
    cat >"$dir/proftpd.conf" <<EOF
ServerType standalone
ServerName "Tarnwick test SFTP"
DefaultAddress 127.0.0.1
SocketBindTight on
Port $port
UseIPv6 off
User nobody
Group nogroup
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
MaxInstances 50
TransferLog none
SystemLog $dir/proftpd.log
ModulePath $proftpd_root/usr/lib/proftpd
LoadModule mod_sftp.c
AuthOrder mod_auth_file.c
AuthUserFile $dir/passwd
AuthGroupFile $dir/group
RequireValidShell off
DefaultRoot ~
Umask 022
AllowOverwrite on
SFTPEngine on
SFTPLog $dir/sftp.log
SFTPHostKey $dir/host_rsa
SFTPAuthMethods publickey password
# Keys the tests add, in the RFC 4716 form mod_sftp reads.
SFTPAuthorizedUserKeys file:~/.sftp/authorized_keys
# Without posix-rename, like many hosted SFTP servers: replacing a file then takes the way that moves
# the old version aside first.
SFTPExtensions -posixRename
<Directory ~/>
  AllowOverwrite on
</Directory>
EOF
}

start() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "proftpd-sftp.sh: must run as root (ProFTPD switches to the test user)" >&2
        exit 1
    fi
    if [[ ! -x "$proftpd_root/usr/sbin/proftpd" ]]; then
        echo "proftpd-sftp.sh: ProFTPD is missing in $proftpd_root; run scripts/setup.sh" >&2
        exit 1
    fi
    [[ -f "$env_file" ]] && stop
    mkdir -p "$state_dir"
    local dir port password home
    dir=$(mktemp -d /tmp/tarnwick-proftpd-sftp.XXXXXX)
    chmod 0755 "$dir"
    port=$(free_port)
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    home="$dir/home/$user"
    mkdir -p "$home/root"
    chown -R "$uid:$gid" "$home"
    ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$dir/host_rsa" -C tarnwick-test
    echo "$user:$(openssl passwd -6 "$password"):$uid:$gid::$home:/bin/false" >"$dir/passwd"
    echo "nogroup:x:$gid:" >"$dir/group"
    chmod 0600 "$dir/passwd" "$dir/group"
    write_config "$dir" "$port"
    "$proftpd_root/usr/sbin/proftpd" -c "$dir/proftpd.conf" >"$dir/start.log" 2>&1 || true
    for _ in $(seq 1 50); do
        [[ -s "$dir/proftpd.pid" ]] && (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "proftpd-sftp.sh: ProFTPD did not start; its logs:" >&2
        cat "$dir/start.log" "$dir/proftpd.log" >&2 2>/dev/null || true
        rm -rf "$dir"
        exit 1
    fi
    cat >"$env_file" <<EOF
HOST=127.0.0.1
PORT=$port
PID=$(cat "$dir/proftpd.pid")
DIR=$dir
LOG=$dir/proftpd.log
SFTP_LOG=$dir/sftp.log
USER=$user
PASSWORD=$password
HOME=$home
EOF
    echo "proftpd-sftp.sh: ProFTPD SFTP listening on 127.0.0.1:$port (pid $(cat "$dir/proftpd.pid"))"
}

stop() {
    [[ -f "$env_file" ]] || return 0
    local pid dir
    pid=$(setting PID)
    dir=$(setting DIR)
    stop_pid "$pid" proftpd
    rm -f "$env_file"
    [[ "$dir" == /tmp/tarnwick-proftpd-sftp.* ]] && rm -rf "$dir"
    return 0
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
