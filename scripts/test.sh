#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; the test servers are started and
# stopped by the suite itself on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARNWICK_BUILD_DIR:-build}
scripts/build.sh
cd "$build_dir"
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
