#!/usr/bin/env bash
# ./run.sh fuzz [SECONDS]: builds the fuzz targets (clang, tests/fuzz), runs
# each for SECONDS (default 300), one after another, and prints per target
# its executions and crashes, then the lines of our code its corpus covers,
# per folder (a second build with clang's source-based coverage). The
# corpora grow in build/fuzz-work and are taken up again by the next run.
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/fuzzing.sh"
seconds=${1:-300}
need_packages "${NATIVE_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
build=$KAVO_ROOT/build
quietly "$build/fuzz.log" fuzz_build "$build/fuzz"
quietly "$build/fuzz-coverage.log" fuzz_build "$build/fuzz-coverage" coverage
failed=()
for t in "${FUZZ_TARGETS[@]}"; do
  fuzz_run "$build/fuzz" "$t" "$seconds" "$build/fuzz-work" || failed+=("$t")
done
fuzz_coverage "$build/fuzz-coverage" "$build/fuzz-work"
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashed: ${failed[*]}"
  exit 1
fi
