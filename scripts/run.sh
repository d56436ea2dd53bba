#!/usr/bin/env bash
# The main job: builds Tarnwick and runs it for the user's accounts: the tray program when a display
# is there, the headless daemon otherwise. On a fresh machine (no account with a server yet) it runs a
# demo instead: a loopback SFTP server with its state in a temporary folder, an isolated home with a
# "Demo" account pointed at it, and the application syncing the demo drive. Ctrl-C stops everything
# the script started; the user's own settings are never touched.
#   scripts/run.sh [--demo]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build_dir=${TARNWICK_BUILD_DIR:-build}
[[ "$build_dir" = /* ]] || build_dir="$repo/$build_dir"
scripts/build.sh
cli="$build_dir/src/cli/tarnwick-cli"
tray="$build_dir/src/ui/tarnwick"

has_display() { [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$tray" ]]; }

# True when the user has an account with a server host (reading only: "accounts list" creates
# nothing when accounts exist, so a fresh machine is asked through a throw-away home first).
has_configured_account() {
    local data=${XDG_DATA_HOME:-$HOME/.local/share}/Tarnwick/accounts.json
    [[ -f "$data" ]] && "$cli" accounts list --json | grep -q '"host": "[^"]'
}

run_application() {
    if has_display; then
        exec "$tray" "$@"
    fi
    echo "No display found: running the daemon (Ctrl-C stops it and unmounts the drive)."
    exec "$cli" daemon
}

if [[ "${1:-}" != "--demo" ]] && has_configured_account; then
    run_application "$@"
fi

# ---- demo ----
as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
demo=$(mktemp -d /tmp/tarnwick-demo.XXXXXX)
app_pid=""
watch_pid=""
cleanup() {
    trap - INT TERM EXIT
    echo
    echo "Stopping the demo..."
    if [[ -n "$watch_pid" ]]; then kill "$watch_pid" 2>/dev/null || true; fi
    if [[ -n "$app_pid" ]]; then
        kill -TERM "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    # Only the demo's own drive: HOME points at the demo home once it is set up.
    [[ "$HOME" == "$demo/home" ]] && { "$cli" unmount >/dev/null 2>&1 || true; }
    TARNWICK_TEST_STATE="$demo/servers" as_root "$repo/tests/servers/sshd.sh" stop || true
    rm -rf "$demo"
    echo "Demo stopped; everything it made is removed."
}
trap cleanup INT TERM EXIT

echo "No account with a server is configured: starting the demo in $demo"
mkdir -p "$demo/servers"
# The loopback SSH server needs root to create its test user (password logins need a real account).
TARNWICK_TEST_STATE="$demo/servers" as_root "$repo/tests/servers/sshd.sh" start
env_file="$demo/servers/sshd.env"
setting() { sed -n "s/^$1=//p" "$env_file"; }
server_folder="$(setting SHELL_HOME)/root"

# An isolated home: the user's own settings, accounts and drive stay as they are.
export HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" XDG_DATA_HOME="$demo/home/.local/share"
export XDG_RUNTIME_DIR="$demo/run"
mkdir -p "$HOME" && install -d -m 0700 "$XDG_RUNTIME_DIR"
"$cli" defaults set Tarnwick.debugLogging true >/dev/null
setting PASSWORD | "$cli" accounts set --name Demo --protocol sftp --host "$(setting HOST)" \
    --port "$(setting PORT)" --user "$(setting SHELL_USER)" --root "$server_folder" --password-stdin
"$cli" test
echo "Welcome to the Tarnwick demo. Drop files here or into the drive." >"$server_folder/Welcome.txt"
chmod 0666 "$server_folder/Welcome.txt"

cat <<INFO

  Drive folder:  $HOME/Tarnwick
  Server folder: $server_folder

Drop a file into either folder and watch it appear in the other within seconds.
Ctrl-C stops the demo.

INFO

if has_display; then
    "$tray" &
else
    "$cli" daemon &
fi
app_pid=$!

# The drive is watched by the application itself; the server folder is on this machine only in the
# demo, so the demo asks for a sync when it changes instead of waiting for the timer.
(
    last=""
    while sleep 2; do
        now=$(find "$server_folder" -printf '%P %s %T@\n' 2>/dev/null | sort | md5sum)
        if [[ -n "$last" && "$now" != "$last" ]]; then
            "$cli" sync >/dev/null 2>&1 || true
            now=$(find "$server_folder" -printf '%P %s %T@\n' 2>/dev/null | sort | md5sum)
        fi
        last=$now
    done
) &
watch_pid=$!
wait "$app_pid" || true
app_pid=""
