# The fuzz targets of tests/fuzz: building them with clang, running them,
# and the coverage of our code over their corpora. Sourced after common.sh
# by test.sh (a short run of each) and fuzz.sh (longer runs with coverage).
FUZZ_TARGETS=(fuzz_pkcs11 fuzz_library fuzz_bridge_aux fuzz_store_codec fuzz_prompt_codec)
FUZZ_SEEDS=$KAVO_ROOT/tests/fuzz/corpus
# Call programs are worth running long from the start.
declare -A FUZZ_OPTIONS=([fuzz_pkcs11]="-max_len=512 -len_control=0"
  [fuzz_bridge_aux]="-max_len=512 -len_control=0")

# fuzz_build <build dir> [coverage]: the targets with AddressSanitizer and
# UBSan, or (coverage) with clang's source-based coverage instead.
fuzz_build() {
  local dir=$1
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  [ "${2:-}" = coverage ] && flags="-fprofile-instr-generate -fcoverage-mapping"
  CC=clang-14 CXX=clang++-14 cmake -S "$KAVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVO_FUZZ=ON -DCMAKE_C_FLAGS="$flags -gline-tables-only" \
    -DCMAKE_CXX_FLAGS="$flags -gline-tables-only" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target fuzzers
}

# fuzz_run <build dir> <target> <seconds> <work dir>: runs the target for the
# seconds given on its seeds and the corpus it grew before in <work dir>.
# Prints "<target>: N executions in Ns, N crashes"; fails on a crash (the
# input is kept in <work dir>/<target>/crashes).
fuzz_run() {
  local bin secs=$3 work=$4/$2 rc=0 execs crashes
  mkdir -p "$work/corpus" "$work/crashes"
  bin=$(cd "$1" && pwd)/bin/$2 work=$(cd "$work" && pwd)
  # The soft token's store is written often: a memory file system if any.
  local tmp=/tmp
  [ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
  (cd "$work" && TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$secs" \
    -print_final_stats=1 -rss_limit_mb=4096 -artifact_prefix="$work/crashes/" ${FUZZ_OPTIONS[$2]:-} \
    corpus "$FUZZ_SEEDS/$2") >"$work/fuzz.log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -n 1)
  crashes=$(find "$work/crashes" -type f -newer "$work/corpus" | wc -l)
  [ $rc -ne 0 ] && [ "$crashes" = 0 ] && crashes=1
  echo "$2: ${execs:-0} executions in ${secs}s, $crashes crashes"
  if [ $rc -ne 0 ]; then
    grep -E -A25 "ERROR|rule broken|runtime error" "$work/fuzz.log" | head -n 60 || true
    echo "$2: full output in $work/fuzz.log"
  fi
  touch "$work/corpus"
  return $rc
}

# fuzz_coverage <coverage build dir> <work dir>: runs each target's corpus
# and seeds once through the coverage build and prints, per target and for
# all together, the lines of our code covered per folder.
fuzz_coverage() {
  local build work prof t objects=()
  build=$(cd "$1" && pwd) work=$(mkdir -p "$2" && cd "$2" && pwd)
  prof=$work/profile
  rm -rf "$prof" && mkdir -p "$prof"
  for t in "${FUZZ_TARGETS[@]}"; do
    mkdir -p "$work/$t/corpus"
    (cd "$work/$t" && LLVM_PROFILE_FILE="$prof/$t-%m-%p.profraw" "$build/bin/$t" -runs=0 \
      corpus "$FUZZ_SEEDS/$t") >"$work/$t/coverage.log" 2>&1 || true
    if ! ls "$prof/$t"-*.profraw >/dev/null 2>&1; then
      echo "$t: no coverage profile (see $work/$t/coverage.log)"
      continue
    fi
    llvm-profdata-14 merge -sparse "$prof/$t"-*.profraw -o "$prof/$t.profdata"
    objects+=(-object "$build/bin/$t")
  done
  objects+=(-object "$build/bin/libkavocsp11_mp.so" -object "$build/bin/libkavobridge.so")
  llvm-profdata-14 merge -sparse "$prof"/*.profdata -o "$prof/all.profdata"
  for t in "${FUZZ_TARGETS[@]}" all; do
    [ -f "$prof/$t.profdata" ] || continue
    llvm-cov-14 export -summary-only -instr-profile "$prof/$t.profdata" "${objects[@]:1}" \
      -ignore-filename-regex='^/usr/|/tests/|/build' >"$prof/$t.json"
    python3 - "$t" "$KAVO_ROOT" "$prof/$t.json" <<'PY'
import json, os, sys
name, root, path = sys.argv[1:]
folders = {}
for data in json.load(open(path))['data']:
    for f in data['files']:
        rel = os.path.relpath(f['filename'], root)
        parts = rel.split(os.sep)
        lines = f['summary']['lines']
        # The soft token's folders one by one too.
        keys = [parts[0]] + (['/'.join(parts[:2])] if parts[0] == 'softtoken' and len(parts) > 2 else [])
        for folder in keys:
            c, n = folders.get(folder, (0, 0))
            folders[folder] = (c + lines['covered'], n + lines['count'])
cells = ['%s %.0f%% (%d/%d)' % (k, 100.0 * c / n, c, n) for k, (c, n) in sorted(folders.items()) if n and c]
print('%s lines covered: %s' % (name, ', '.join(cells) or 'none'))
PY
  done
}
