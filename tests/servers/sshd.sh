#!/usr/bin/env bash
# OpenSSH sshd on 127.0.0.1 for the SFTP tests: one user with bash, one whose login shell is dash
# (what Debian gives new accounts) and one user restricted with "ForceCommand internal-sftp" (the
# usual SFTP-only hosting account), plus one user served by fake-sftp-server.py, whose folders
# misbehave in ways a real server cannot be made to, and one user who may log in by key only (the
# tests put their public keys in its ~/.ssh/authorized_keys). A second sshd with an ECDSA host key
# is a jump host: the key user may log in there too and open channels to the first. Config, host keys,
# homes and logs live in a temporary folder; the details go to $TARNWICK_TEST_STATE/sshd.env. Each
# instance has its own five system users (named after its folder, removed at stop), so instances can
# run side by side.
#   sshd.sh start | stop
set -euo pipefail

server=sshd
state_dir=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the folder for server state}
env_file="$state_dir/$server.env"
user_prefixes="trwk-shell- trwk-sftp- trwk-dash- trwk-fake- trwk-key-"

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

# Starts sshd from config $2 in folder $1 (pid file $3, log $4) and waits for port $5.
start_sshd() {
    local dir=$1 config=$2 pid_file=$3 log=$4 port=$5
    /usr/sbin/sshd -t -f "$dir/$config"
    /usr/sbin/sshd -f "$dir/$config" -E "$dir/$log"
    for _ in $(seq 1 50); do
        [[ -s "$dir/$pid_file" ]] && (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "sshd.sh: sshd ($config) did not start; its log:" >&2
        cat "$dir/$log" >&2 || true
        [[ -s "$dir/sshd.pid" ]] && stop_pid "$(cat "$dir/sshd.pid")" sshd
        rm -rf "$dir"
        exit 1
    fi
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
    local dir port jump_port password suffix shell_user sftp_user dash_user fake_user key_user
    dir=$(mktemp -d /tmp/tarnwick-sshd.XXXXXX)
    chmod 0755 "$dir"
    suffix=$(basename "$dir" | sed 's/^tarnwick-sshd\.//' | tr 'A-Z' 'a-z')
    shell_user=trwk-shell-$suffix
    sftp_user=trwk-sftp-$suffix
    dash_user=trwk-dash-$suffix
    fake_user=trwk-fake-$suffix
    key_user=trwk-key-$suffix
    port=$(free_port)
    jump_port=$(free_port)
    while [[ $jump_port == "$port" ]]; do jump_port=$(free_port); done
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" -C tarnwick-test
    prepare_user "$shell_user" "$dir/home/$shell_user" "$password"
    prepare_user "$sftp_user" "$dir/home/$sftp_user" "$password"
    prepare_user "$dash_user" "$dir/home/$dash_user" "$password" /bin/dash
    prepare_user "$fake_user" "$dir/home/$fake_user" "$password" /bin/sh
    prepare_user "$key_user" "$dir/home/$key_user" "$password"
    install -d -m 0700 -o "$key_user" "$dir/home/$key_user/.ssh"
    install -m 0600 -o "$key_user" /dev/null "$dir/home/$key_user/.ssh/authorized_keys"
    ssh-keygen -q -t ecdsa -N '' -f "$dir/jump_host_ecdsa" -C tarnwick-test-jump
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
AllowUsers $shell_user $sftp_user $dash_user $fake_user $key_user
Subsystem sftp internal-sftp
LogLevel VERBOSE
MaxStartups 100:30:200
MaxSessions 50
Match User $sftp_user
    ForceCommand internal-sftp
Match User $fake_user
    ForceCommand /usr/bin/python3 $dir/fake-sftp-server.py
Match User $key_user
    PasswordAuthentication no
    PubkeyAuthentication yes
    # libssh2 1.10 signs RSA keys with SHA-1 only; the jump host keeps OpenSSH's default and refuses it.
    PubkeyAcceptedAlgorithms +ssh-rsa
EOF
    sed -e "s|^ListenAddress .*|ListenAddress 127.0.0.1:$jump_port|" -e "s|^HostKey .*|HostKey $dir/jump_host_ecdsa|" \
        -e "s|^PidFile .*|PidFile $dir/jump.pid|" -e "s|^AllowUsers .*|AllowUsers $key_user|" \
        -e "/PubkeyAcceptedAlgorithms/d" "$dir/sshd_config" >"$dir/jump_config"
    start_sshd "$dir" sshd_config sshd.pid sshd.log "$port"
    start_sshd "$dir" jump_config jump.pid jump.log "$jump_port"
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
KEY_USER=$key_user
KEY_HOME=$dir/home/$key_user
HOST_KEY=$dir/host_ed25519
JUMP_PORT=$jump_port
JUMP_PID=$(cat "$dir/jump.pid")
JUMP_HOST_KEY=$dir/jump_host_ecdsa
EOF
    echo "sshd.sh: sshd listening on 127.0.0.1:$port (pid $(cat "$dir/sshd.pid"))"
}

stop() {
    [[ -f "$env_file" ]] || return 0
    local pid dir user
    pid=$(setting PID)
    dir=$(setting DIR)
    stop_pid "$pid" sshd
    stop_pid "$(setting JUMP_PID)" sshd
    for user in $(setting SHELL_USER) $(setting SFTP_USER) $(setting DASH_USER) $(setting FAKE_USER) \
        $(setting KEY_USER); do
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
