#!/usr/bin/env bash
# Starts or stops a loopback Apache WebDAV server for the tests, from its own configuration:
#   HTTPS on a free port with a certificate from a test CA, plain HTTP on port 80, both on one DAV
#   root, Basic authentication, and every folder named "no-access" refused with 403.
# Usage: apache-webdav.sh start|stop. Details go to $TARNWICK_TEST_STATE/apache-webdav.env.
set -euo pipefail

name=apache-webdav
state_root=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the test-server state folder}
env_file="$state_root/$name.env"
modules=/usr/lib/apache2/modules
user=tarnwick
# Apache refuses to serve as root; as root it switches to this account.
run_user=www-data

source "$(dirname "$0")/server-common.sh"

stop_server() {
  [[ -f "$env_file" ]] || return 0
  local folder
  folder=$(setting STATE_DIR)
  stop_pid "$(setting PID)" apache2
  [[ -n "$folder" && -d "$folder" && "$folder" == /tmp/tarnwick-$name.* ]] && rm -rf "$folder"
  rm -f "$env_file"
}

write_config() {
  local dir=$1 port=$2
  cat >"$dir/httpd.conf" <<CONF
ServerRoot "$dir"
ServerName 127.0.0.1
DefaultRuntimeDir "$dir/run"
PidFile "$dir/httpd.pid"
ErrorLog "$dir/error.log"
LogLevel warn
LogFormat "%h %u \"%r\" %>s %b" plain
CustomLog "$dir/access.log" plain
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
LoadModule ssl_module $modules/mod_ssl.so
$( [[ $(id -u) -eq 0 ]] && printf 'User %s\nGroup %s\n' "$run_user" "$run_user" )
Listen 127.0.0.1:80
Listen 127.0.0.1:$port https
Timeout 120
KeepAliveTimeout 30
MaxKeepAliveRequests 0
LimitRequestBody 0
DavLockDB "$dir/lock/DavLock"
DocumentRoot "$dir/dav"
<Directory />
  Require all denied
  AllowOverride None
</Directory>
<Directory "$dir/dav">
  Dav On
  Options None
  AuthType Basic
  AuthName "Tarnwick test"
  AuthUserFile "$dir/htpasswd"
  Require valid-user
</Directory>
<DirectoryMatch "^$dir/dav/(.+/)?no-access/?$">
  Require all denied
</DirectoryMatch>
<VirtualHost 127.0.0.1:$port>
  SSLEngine on
  SSLCertificateFile "$dir/server.pem"
  SSLCertificateKeyFile "$dir/server.key"
</VirtualHost>
CONF
}

wait_until_ready() {
  local dir=$1 port=$2 password=$3
  for _ in $(seq 100); do
    if curl -sf -o /dev/null --cacert "$dir/ca.pem" -u "$user:$password" -X PROPFIND -H 'Depth: 0' \
         "https://127.0.0.1:$port/" &&
       curl -sf -o /dev/null -u "$user:$password" -X PROPFIND -H 'Depth: 0' "http://127.0.0.1/"; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

fail_start() {
  echo "$name: $1" >&2
  [[ -f "$2/error.log" ]] && { echo "--- error.log" >&2; cat "$2/error.log" >&2; }
  # A server that started but never answered would otherwise keep port 80.
  stop_pid "$(cat "$2/httpd.pid" 2>/dev/null || true)" apache2
  exit 1
}

start_server() {
  mkdir -p "$state_root"
  # A server left behind by an interrupted run would hold port 80.
  stop_server
  # Another run on this machine may hold port 80 for a while; wait for it rather than fail at once.
  for _ in $(seq 240); do port_in_use 80 || break; sleep 0.5; done
  port_in_use 80 && fail_start "port 80 is taken by another process: $(ss -Htlnp 'sport = :80')" /nonexistent
  local dir port password
  dir=$(mktemp -d "/tmp/tarnwick-$name.XXXXXX")
  chmod 0755 "$dir"
  port=$(free_port)
  password=$(openssl rand -hex 12)
  mkdir -p "$dir/dav" "$dir/lock" "$dir/run"
  make_test_certificates "$dir"
  htpasswd -cbB "$dir/htpasswd" "$user" "$password" 2>/dev/null
  write_config "$dir" "$port"
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$run_user:$run_user" "$dir/dav" "$dir/lock"
    chmod 0644 "$dir/htpasswd"
  fi
  apache2 -f "$dir/httpd.conf" -k start 2>>"$dir/error.log" || fail_start "apache2 did not start" "$dir"
  wait_until_ready "$dir" "$port" "$password" || fail_start "apache2 did not answer" "$dir"
  cat >"$env_file" <<ENV
PID=$(cat "$dir/httpd.pid")
HOST=127.0.0.1
PORT=$port
HTTP_PORT=80
USER=$user
PASSWORD=$password
ROOT=$dir/dav
CA_FILE=$dir/ca.pem
SERVER_CERT=$dir/server.pem
SERVER_KEY=$dir/server.key
DAV_UID=$(stat -c %u "$dir/dav")
DAV_GID=$(stat -c %g "$dir/dav")
LOG=$dir/error.log
ACCESS_LOG=$dir/access.log
STATE_DIR=$dir
ENV
  echo "$name: https://127.0.0.1:$port/ and http://127.0.0.1/ (root $dir/dav)"
}

case "${1:-}" in
  start) start_server ;;
  stop) stop_server ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
