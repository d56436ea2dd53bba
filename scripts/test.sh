#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; the test servers are started and
# stopped by the suite itself on 127.0.0.1. Then the tests that need no server run again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target runs a short while (clang).
# Arguments go to the main suite's ctest. Every step runs; the exit status is that of the first
# step that failed.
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

suite() {
  TARNWICK_BUILD_DIR=$build_dir scripts/build.sh &&
    ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$(nproc)" "$@"
}

# Unoptimised: it builds in about half the time, and assertions stay on.
sanitized_unit_tests() {
  cmake -S . -B "$sanitize_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
    -DTARNWICK_BUILD_UI=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null &&
    cmake --build "$sanitize_dir" --target unit_tests &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp \
      ctest --test-dir "$sanitize_dir" -L unit --output-on-failure --timeout 900 -j "$(nproc)"
}

fuzz_targets() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_BUILD_UI=OFF >/dev/null &&
    cmake --build "$fuzz_dir" --target fuzzers &&
    ctest --test-dir "$fuzz_dir" -L fuzz --output-on-failure --timeout 300 -j "$(nproc)"
}

step "whole suite" suite "$@"
step "unit tests with sanitizers" sanitized_unit_tests
step "fuzz targets" fuzz_targets
exit $status
