#!/usr/bin/env bash
# Starts ProFTPD with mod_tls (explicit TLS, certificate from a fresh test CA) on 127.0.0.1, run from
# the unpacked copy that scripts/setup.sh keeps in /opt/tarnwick-test/proftpd. Its one user lives in
# ProFTPD's own password file. ProFTPD answers MLSD, unlike vsftpd. `start` writes
# $TARNWICK_TEST_STATE/proftpd-ftps.env; `stop` ends the server by its PID.
set -euo pipefail
source "$(dirname "$0")/ftps-common.sh"

state_root=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the servers\' state folder}
env_file=$state_root/proftpd-ftps.env
pid_file=$state_root/proftpd-ftps.pid
proftpd_root=${TARNWICK_PROFTPD_ROOT:-/opt/tarnwick-test/proftpd}
test_user=tarnwick
# The session runs as this account; files on the server belong to it.
run_uid=$(id -u nobody)
run_gid=$(getent group nogroup | cut -d: -f3)

write_config() { # port passive-base
  cat >"$folder/proftpd.conf" <<CONF
ServerType standalone
ServerName "Tarnwick FTPS test"
DefaultServer on
DefaultAddress 127.0.0.1
SocketBindTight on
Port $1
PassivePorts $2 $(($2 + 9))
UseIPv6 off
UseReverseDNS off
User nobody
Group nogroup
PidFile $folder/proftpd.pid
ScoreboardFile $folder/proftpd.scoreboard
DelayTable none
WtmpLog off
SystemLog $folder/proftpd.log
TransferLog none
MaxInstances 40
ModulePath $proftpd_root/usr/lib/proftpd
LoadModule mod_tls.c
AuthOrder mod_auth_file.c
AuthUserFile $folder/passwd
AuthGroupFile $folder/group
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
Umask 022
# Folders for hosts' refusals: "refuses-rename" refuses renames (as some hosts do everywhere), and
# "quota-1k" ends any upload past 1 KiB with 552 (a full quota).
<Directory $folder/root/*/refuses-rename>
  <Limit RNFR RNTO>
    DenyAll
  </Limit>
</Directory>
<Directory $folder/root/*/quota-1k>
  MaxStoreFileSize 1 Kb
</Directory>
<IfModule mod_tls.c>
  TLSEngine on
  TLSRequired on
  TLSProtocol TLSv1.2 TLSv1.3
  TLSRSACertificateFile $folder/server.pem
  TLSRSACertificateKeyFile $folder/server.key
  TLSLog $folder/tls.log
</IfModule>
CONF
}

start() {
  [[ -x "$proftpd_root/usr/sbin/proftpd" ]] || { echo "proftpd-ftps.sh: $proftpd_root has no ProFTPD (scripts/setup.sh)" >&2; exit 1; }
  [[ $(id -u) -eq 0 ]] || { echo "proftpd-ftps.sh: must run as root (ProFTPD switches to its session user)" >&2; exit 1; }
  stop || true
  mkdir -p "$state_root"
  folder=$(mktemp -d /tmp/tarnwick-proftpd-ftps-XXXXXX)
  chmod 0755 "$folder"
  mkdir -p "$folder/root"
  chown "$run_uid:$run_gid" "$folder/root"
  make_test_certificates "$folder"
  local password port passive pid
  password=$(random_password)
  echo "$test_user:$(openssl passwd -6 "$password"):$run_uid:$run_gid::$folder/root:/bin/false" >"$folder/passwd"
  echo "tarnwick:x:$run_gid:" >"$folder/group"
  chmod 0600 "$folder/passwd"
  port=$(pick_free_ports 1)
  passive=$(pick_free_ports 10)
  write_config "$port" "$passive"

  "$proftpd_root/usr/sbin/proftpd" --nodaemon --config "$folder/proftpd.conf" >>"$folder/stderr.log" 2>&1 &
  pid=$!
  if ! wait_for_port "$port" "$pid"; then
    echo "proftpd did not start on port $port" >&2
    cat "$folder/stderr.log" "$folder/proftpd.log" >&2 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  echo "$pid" >"$pid_file"
  cat >"$env_file" <<ENV
HOST=127.0.0.1
PORT=$port
USER=$test_user
PASSWORD=$password
ROOT=$folder/root
CA_FILE=$folder/ca.pem
PID=$pid
STATE_DIR=$folder
LOG=$folder/proftpd.log
ENV
  echo "proftpd (mod_tls): explicit TLS on 127.0.0.1:$port (pid $pid)"
}

stop() {
  stop_by_pid_file "$pid_file"
  if [[ -f "$env_file" ]]; then
    local folder
    folder=$(sed -n 's/^STATE_DIR=//p' "$env_file")
    [[ -n "$folder" && "$folder" == /tmp/tarnwick-proftpd-ftps-* ]] && rm -rf "$folder"
    rm -f "$env_file"
  fi
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
