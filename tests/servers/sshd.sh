#!/usr/bin/env bash
# OpenSSH sshd on 127.0.0.1 for the SFTP tests: one user with bash, one whose login shell is dash
# (what Debian gives new accounts) and one user restricted with "ForceCommand internal-sftp" (the
# usual SFTP-only hosting account), plus one user served by fake-sftp-server.py, whose folders
# misbehave in ways a real server cannot be made to. Config, host keys, homes and log
# live in a temporary folder; the details go to $TARNWICK_TEST_STATE/sshd.env. Each instance has its
# own four system users (named after its folder, removed at stop), so instances can run side by side.
#   sshd.sh start | stop
set -euo pipefail

server=sshd
state_dir=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the folder for server state}
env_file="$state_dir/$server.env"
user_prefixes="trwk-shell- trwk-sftp- trwk-dash- trwk-fake-"

source "$(dirname "$0")/server-common.sh"

# Creates the user with its home in this run's folder and the given login shell (idempotent).
prepare_user() {
    local user=$1 home=$2 password=$3 shell=${4:-/bin/bash}
    create_test_user "$user" "$home" "$shell"
    mkdir -p "$home/root"
    chown -R "$user:" "$home"
    chmod 0755 "$home"
    echo "$user:$password" | chpasswd
}

start() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "sshd.sh: must run as root (it creates test users and sshd switches to them)" >&2
        exit 1
    fi
    [[ -f "$env_file" ]] && stop
    mkdir -p "$state_dir" /run/sshd
    chmod 0755 /run/sshd
    remove_stale_test_users $user_prefixes
    local dir port password suffix shell_user sftp_user dash_user fake_user
    dir=$(mktemp -d /tmp/tarnwick-sshd.XXXXXX)
    chmod 0755 "$dir"
    suffix=$(basename "$dir" | sed 's/^tarnwick-sshd\.//' | tr 'A-Z' 'a-z')
    shell_user=trwk-shell-$suffix
    sftp_user=trwk-sftp-$suffix
    dash_user=trwk-dash-$suffix
    fake_user=trwk-fake-$suffix
    port=$(free_port)
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" -C tarnwick-test
    prepare_user "$shell_user" "$dir/home/$shell_user" "$password"
    prepare_user "$sftp_user" "$dir/home/$sftp_user" "$password"
    prepare_user "$dash_user" "$dir/home/$dash_user" "$password" /bin/dash
    prepare_user "$fake_user" "$dir/home/$fake_user" "$password" /bin/sh
    install -m 0755 "$(dirname "$0")/fake-sftp-server.py" "$dir/fake-sftp-server.py"
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
UsePAM no
AllowUsers $shell_user $sftp_user $dash_user $fake_user
Subsystem sftp internal-sftp
LogLevel VERBOSE
MaxStartups 100:30:200
MaxSessions 50
Match User $sftp_user
    ForceCommand internal-sftp
Match User $fake_user
    ForceCommand /usr/bin/python3 $dir/fake-sftp-server.py
EOF
    /usr/sbin/sshd -t -f "$dir/sshd_config"
    /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
    for _ in $(seq 1 50); do
        [[ -s "$dir/sshd.pid" ]] && (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "sshd.sh: sshd did not start; its log:" >&2
        cat "$dir/sshd.log" >&2 || true
        rm -rf "$dir"
        exit 1
    fi
    cat >"$env_file" <<EOF
HOST=127.0.0.1
PORT=$port
PID=$(cat "$dir/sshd.pid")
DIR=$dir
LOG=$dir/sshd.log
PASSWORD=$password
SHELL_USER=$shell_user
SHELL_HOME=$dir/home/$shell_user
SFTP_USER=$sftp_user
SFTP_HOME=$dir/home/$sftp_user
DASH_USER=$dash_user
DASH_HOME=$dir/home/$dash_user
FAKE_USER=$fake_user
HOST_KEY=$dir/host_ed25519
EOF
    echo "sshd.sh: sshd listening on 127.0.0.1:$port (pid $(cat "$dir/sshd.pid"))"
}

stop() {
    [[ -f "$env_file" ]] || return 0
    local pid dir user
    pid=$(setting PID)
    dir=$(setting DIR)
    stop_pid "$pid" sshd
    for user in $(setting SHELL_USER) $(setting SFTP_USER) $(setting DASH_USER) $(setting FAKE_USER); do
        remove_test_user "$user"
    done
    rm -f "$env_file"
    [[ "$dir" == /tmp/tarnwick-sshd.* ]] && rm -rf "$dir"
    return 0
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
