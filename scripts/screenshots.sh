#!/usr/bin/env bash
# Renders the tray menu and every window into docs/screenshots/ on a virtual X display, in a throw-away
# home so no real account or log shows. Needs xvfb-run (package xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake --build "$build" --target ui_screenshots -j2
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$root/docs/screenshots"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1700x24" \
  "$build/tests/ui/ui_screenshots" "$root/docs/screenshots"
ls -1 "$root/docs/screenshots"
