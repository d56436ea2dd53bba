#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; the test servers are started and
# stopped by the suite itself on 127.0.0.1. Then the tests that need no server run again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target runs a short while (clang).
# Arguments go to the main suite's ctest. Every step runs; the exit status is that of the first
# step that failed. The sanitizer and fuzz builds run at the lowest priority while the main suite's
# tests run: those mostly wait on servers and the network, so the builds take only the idle time.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARNWICK_BUILD_DIR:-build}
sanitize_dir=${TARNWICK_SANITIZE_BUILD_DIR:-$build_dir-sanitize}
fuzz_dir=${TARNWICK_FUZZ_BUILD_DIR:-$build_dir-fuzz}
status=0
step() { # name command...
  local name=$1 started=$SECONDS
  shift
  echo "test.sh: $name"
  "$@"
  local result=$?
  echo "test.sh: $name took $((SECONDS - started)) s (exit $result)"
  [[ $status -ne 0 || $result -eq 0 ]] || status=$result
  return $result
}

# Unoptimised: it builds in about half the time, and assertions stay on. Line tables are all the
# sanitizers' reports need.
build_sanitized() {
  cmake -S . -B "$sanitize_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_UI=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null &&
    cmake --build "$sanitize_dir" --target unit_tests
}

build_fuzzers() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_BUILD_UI=OFF >/dev/null &&
    cmake --build "$fuzz_dir" --target fuzzers
}

# A build in the background leaves its output and exit status in its build folder.
build_logged() { # dir build-function
  "$2" >"$1/background-build.log" 2>&1
  echo $? >"$1/background-build.status"
}

# One after the other, so that the background never holds more than one build's compilers in memory.
background_builds_started=false
start_background_builds() {
  mkdir -p "$sanitize_dir" "$fuzz_dir"
  rm -f "$sanitize_dir/background-build.status" "$fuzz_dir/background-build.status"
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    build_logged "$sanitize_dir" build_sanitized
    build_logged "$fuzz_dir" build_fuzzers
  ) &
  background_builds=$!
  background_builds_started=true
}

awaited_build() { # dir: waits for its background build, shows its output, fails as it failed
  while [[ ! -e "$1/background-build.status" ]] && kill -0 "$background_builds" 2>/dev/null; do sleep 2; done
  cat "$1/background-build.log"
  [[ -e "$1/background-build.status" ]] || { echo "test.sh: the build in $1 ended without a status"; return 1; }
  return "$(cat "$1/background-build.status")"
}

suite() {
  TARNWICK_BUILD_DIR=$build_dir scripts/build.sh || return
  start_background_builds
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$(nproc)" "$@"
}

sanitized_unit_tests() {
  awaited_build "$sanitize_dir" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp \
      ctest --test-dir "$sanitize_dir" -L unit --output-on-failure --timeout 900 -j "$(nproc)"
}

fuzz_targets() {
  awaited_build "$fuzz_dir" &&
    ctest --test-dir "$fuzz_dir" -L fuzz --output-on-failure --timeout 300 -j "$(nproc)"
}

step "whole suite" suite "$@"
$background_builds_started || start_background_builds # the main build failed: they still run
step "unit tests with sanitizers" sanitized_unit_tests
step "fuzz targets" fuzz_targets
exit $status
