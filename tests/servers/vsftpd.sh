#!/usr/bin/env bash
# Starts two vsftpd servers on 127.0.0.1 sharing one test user and one root folder: one with explicit
# TLS (AUTH TLS) and one with implicit TLS, both with certificates from a fresh test CA and passive
# data ports on loopback. `start` writes $TARNWICK_TEST_STATE/vsftpd.env; `stop` ends both by PID.
# Needs root: vsftpd authenticates system users through PAM.
set -euo pipefail
source "$(dirname "$0")/server-common.sh"

state_root=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the servers\' state folder}
env_file=$state_root/vsftpd.env
# One system user per state folder, so test runs of several build folders never reset each other's
# password. It lives as long as the run: created at start, removed at stop.
user_prefix=tarnwickftp-
test_user=$user_prefix$(printf '%s' "$(realpath -m "$state_root")" | md5sum | cut -c1-8)

# vsftpd's PAM service admits only users whose shell is in /etc/shells, and vsftpd changes into the
# home folder before local_root, so the home must exist. The home is the run's folder, so a user whose
# run ended without stopping is recognised by its missing home.
ensure_test_user() {
  remove_stale_test_users "$user_prefix"
  create_test_user "$test_user" "$folder" /bin/bash
}

write_config() { # file port implicit(YES|NO) passive-base
  cat >"$1" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$folder/root
chroot_local_user=YES
allow_writeable_chroot=YES
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$4
pasv_max_port=$(($4 + 9))
ssl_enable=YES
implicit_ssl=$3
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
rsa_cert_file=$folder/server.pem
rsa_private_key_file=$folder/server.key
pam_service_name=vsftpd
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
utf8_filesystem=YES
secure_chroot_dir=$folder/empty
vsftpd_log_file=$folder/vsftpd-$2.log
log_ftp_protocol=YES
xferlog_enable=YES
max_per_ip=0
CONF
}

# vsftpd 3.0.3 with TLS 1.3 now and then fails uploads with "426 Failure reading network stream"
# (its data-connection shutdown); capping the servers at TLS 1.2 keeps the tests about our client.
write_openssl_config() {
  cat >"$folder/openssl.cnf" <<CONF
openssl_conf = default_conf
[default_conf]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
MaxProtocol = TLSv1.2
CONF
}

start_instance() { # port implicit passive-base -> prints PID
  local config=$folder/vsftpd-$1.conf
  write_config "$config" "$1" "$2" "$3"
  OPENSSL_CONF=$folder/openssl.cnf vsftpd "$config" >>"$folder/stderr-$1.log" 2>&1 &
  local pid=$!
  if ! wait_for_port "$1" "$pid"; then
    echo "vsftpd on port $1 did not start" >&2
    cat "$folder/stderr-$1.log" "$folder/vsftpd-$1.log" >&2 2>/dev/null || true
    stop_pid "$pid" vsftpd
    return 1
  fi
  echo "$pid"
}

start() {
  [[ $(id -u) -eq 0 ]] || { echo "vsftpd.sh: must run as root (PAM logins of a test user)" >&2; exit 1; }
  command -v vsftpd >/dev/null || { echo "vsftpd.sh: vsftpd is not installed (scripts/setup.sh)" >&2; exit 1; }
  stop || true
  mkdir -p "$state_root"
  folder=$(mktemp -d /tmp/tarnwick-vsftpd-XXXXXX)
  chmod 0755 "$folder"
  mkdir -p "$folder/root" "$folder/empty"
  ensure_test_user
  chown "$test_user" "$folder/root"
  local password
  password=$(random_password)
  echo "$test_user:$password" | chpasswd
  make_test_certificates "$folder"
  write_openssl_config

  local explicit_port implicit_port passive explicit_pid implicit_pid
  explicit_port=$(free_port 1)
  passive=$(free_port 10)
  explicit_pid=$(start_instance "$explicit_port" NO "$passive")
  echo "$explicit_pid" >"$state_root/vsftpd-explicit.pid"
  implicit_port=$(free_port 1)
  passive=$(free_port 10)
  implicit_pid=$(start_instance "$implicit_port" YES "$passive")
  echo "$implicit_pid" >"$state_root/vsftpd-implicit.pid"

  cat >"$env_file" <<ENV
HOST=127.0.0.1
EXPLICIT_PORT=$explicit_port
IMPLICIT_PORT=$implicit_port
USER=$test_user
PASSWORD=$password
ROOT=$folder/root
CA_FILE=$folder/ca.pem
EXPLICIT_PID=$explicit_pid
IMPLICIT_PID=$implicit_pid
STATE_DIR=$folder
LOG=$folder/vsftpd-$explicit_port.log
ENV
  echo "vsftpd: explicit TLS on 127.0.0.1:$explicit_port (pid $explicit_pid), implicit TLS on 127.0.0.1:$implicit_port (pid $implicit_pid)"
}

stop() {
  stop_by_pid_file "$state_root/vsftpd-explicit.pid" vsftpd
  stop_by_pid_file "$state_root/vsftpd-implicit.pid" vsftpd
  remove_test_user "$test_user"
  if [[ -f "$env_file" ]]; then
    local folder
    folder=$(sed -n 's/^STATE_DIR=//p' "$env_file")
    [[ -n "$folder" && "$folder" == /tmp/tarnwick-vsftpd-* ]] && rm -rf "$folder"
    rm -f "$env_file"
  fi
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
