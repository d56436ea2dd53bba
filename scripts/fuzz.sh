#!/usr/bin/env bash
# Runs the fuzz targets for longer than CI does and keeps what they find.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Each target starts from its committed seeds (fuzz/corpus/<target>/) and the corpus it grew in earlier
# runs ($TARNWICK_FUZZ_CORPUS/<target>/, default build-fuzz/corpus), and adds new inputs there; crashes
# land in build-fuzz/crashes/<target>/. To keep a find as a seed, minimise it and copy it into
# fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
fuzz_dir=${TARNWICK_FUZZ_BUILD_DIR:-build-fuzz}
corpus_root=${TARNWICK_FUZZ_CORPUS:-$fuzz_dir/corpus}

"$(dirname "$0")/setup.sh"
CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_BUILD_UI=OFF >/dev/null
cmake --build "$fuzz_dir" --target fuzzers

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi
failed=0
for target in "${targets[@]}"; do
  corpus=$corpus_root/$target
  crashes=$fuzz_dir/crashes/$target
  mkdir -p "$corpus" "$crashes"
  echo "fuzz.sh: $target for $seconds s (corpus $corpus)"
  if ! "$fuzz_dir/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$target"; then
    echo "fuzz.sh: $target failed; the input is in $crashes" >&2
    failed=1
  fi
done
exit $failed
