#!/usr/bin/env bash
# The main job: builds Tarnwick, then starts the tray application when a display is available;
# without one, shows the accounts with the command-line front end.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARNWICK_BUILD_DIR:-build}
scripts/build.sh
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$build_dir/src/ui/tarnwick" "$@"
fi
echo "No display found; the accounts as the command line sees them:"
exec "$build_dir/src/cli/tarnwick-cli" accounts list "$@"
