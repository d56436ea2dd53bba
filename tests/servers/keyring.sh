#!/usr/bin/env bash
# keyring.sh start|stop: a private D-Bus session bus with GNOME Keyring's Secret Service on it, its
# "login" collection created and unlocked with a known password and set as the default collection.
# Writes $TARNWICK_TEST_STATE/keyring.env (DBUS_SESSION_BUS_ADDRESS, BUS_PID, KEYRING_PID, STATE_DIR);
# stop ends both daemons by those PIDs. Only tests that read the address from there use the bus.
set -euo pipefail

state_root=${TARNWICK_TEST_STATE:?TARNWICK_TEST_STATE must name the test-server state folder}
env_file=$state_root/keyring.env
password=tarnwick-test-keyring
secrets_path=/org/freedesktop/secrets

source "$(dirname "$0")/server-common.sh"

secrets_call() { # object path, method, arguments...
  DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --reply-timeout=2000 \
    --dest=org.freedesktop.secrets "$@"
}

default_collection() {
  secrets_call "$secrets_path" org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
    sed -n 's/.*object path "\(.*\)"/\1/p' || true # nothing yet while the daemon starts
}

collection_locked() {
  secrets_call "$1" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q 'boolean true'
}

fail() {
  echo "keyring.sh: $*" >&2
  [[ -n "${work:-}" && -f "$work/keyring.log" ]] && { echo "--- gnome-keyring-daemon log:" >&2; cat "$work/keyring.log" >&2; }
  stop
  exit 1
}

stop() {
  [[ -f "$env_file" ]] || return 0
  stop_pid "$(setting KEYRING_PID)" gnome-keyring-d
  stop_pid "$(setting BUS_PID)" dbus-daemon
  local dir
  dir=$(setting STATE_DIR)
  [[ -n "$dir" && -d "$dir" ]] && rm -rf "$dir"
  rm -f "$env_file"
}

# A session bus without service activation: only the daemon started here can answer, never one
# the bus would launch itself with a locked collection.
write_bus_config() {
  cat >"$1/bus.conf" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
}

start() {
  mkdir -p "$state_root"
  stop # whatever an interrupted run left behind
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-XXXXXX")
  mkdir -p "$work/data" "$work/runtime"
  chmod 0700 "$work" "$work/runtime"
  write_bus_config "$work"
  address=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=3 \
    3>"$work/bus.pid") || fail "dbus-daemon did not start"
  printf 'DBUS_SESSION_BUS_ADDRESS=%s\nBUS_PID=%s\nSTATE_DIR=%s\n' "$address" "$(cat "$work/bus.pid")" "$work" >"$env_file"

  # --unlock reads the password from standard input and creates the login collection with it.
  printf '%s' "$password" >"$work/password"
  DBUS_SESSION_BUS_ADDRESS=$address HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime \
    gnome-keyring-daemon --foreground --components=secrets --unlock <"$work/password" >"$work/keyring.log" 2>&1 &
  echo "KEYRING_PID=$!" >>"$env_file"

  local collection=""
  for _ in $(seq 100); do
    collection=$(default_collection)
    [[ -n "$collection" && "$collection" != "/" ]] && break
    kill -0 "$(setting KEYRING_PID)" 2>/dev/null || fail "gnome-keyring-daemon exited"
    sleep 0.1
  done
  if [[ -z "$collection" || "$collection" == "/" ]]; then
    # No default alias: point it at the login collection that --unlock created.
    secrets_call "$secrets_path" org.freedesktop.Secret.Service.SetAlias string:default \
      objpath:$secrets_path/collection/login >/dev/null || fail "no default collection"
    collection=$(default_collection)
  fi
  [[ "$collection" != "/" && -n "$collection" ]] || fail "no default collection"
  collection_locked "$collection" && fail "the default collection $collection is locked"
  echo "keyring.sh: Secret Service on $address, default collection $collection"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
