# Shared by the entry scripts: package installation and the native build.
set -Eeuo pipefail
# A step that fails under set -e names itself rather than ending the run
# without a word.
trap 'echo "${BASH_SOURCE[0]:-$0}:$LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
KAVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages given that are not installed yet.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local log=/tmp/kavokey-apt.$$.log
  # A new machine's unattended upgrades may hold the package lock for a
  # while: apt waits for it (up to APT_LOCK_WAIT seconds) instead of failing.
  local wait=(-o "DPkg::Lock::Timeout=${APT_LOCK_WAIT:-600}")
  if ! { as_root apt-get "${wait[@]}" update -q && as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "package installation failed"
    exit 1
  fi
  rm -f "$log"
}

# GTK 3 for the prompt program; the dialog tests run it under Xvfb, type
# with xdotool and need a font with the dialogs' Chinese texts; weston is
# the headless Wayland display they also open on; at-spi2-core and
# dbus-daemon give them the accessibility bus of a desktop session (and its
# launcher), which the dialogs must survive in every state.
NATIVE_PACKAGES=(build-essential cmake pkg-config libp11-kit-dev libssl-dev libsqlite3-dev openssl help2man
  libgtk-3-dev)
# The token stacks of tests/stacks: tpm2-pkcs11 over swtpm with tpm2-abrmd on
# a D-Bus session bus of its own, NSS's soft token with its certutil, and
# openCryptoki's soft token.
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev opensc softhsm2 p11-kit p11-kit-modules
  gnutls-bin binutils doxygen jq man-db xvfb xdotool fonts-wqy-microhei weston at-spi2-core
  swtpm swtpm-tools tpm2-tools libtpm2-pkcs11-1 libtpm2-pkcs11-tools tpm2-abrmd libtss2-tcti-tabrmd0
  libtss2-tcti-swtpm0 dbus-daemon libnss3 libnss3-tools opencryptoki)
# kavokey-manager: its window is GTK 4; its window tests drive it through
# the accessibility tree (AT-SPI) in a D-Bus session of their own, and its
# AppStream metadata is validated; gettext compiles its Chinese texts.
NATIVE_PACKAGES+=(libgtk-4-dev gettext)
TEST_PACKAGES+=(python3-pyatspi at-spi2-core dbus-daemon appstream desktop-file-utils)
# clang with libFuzzer and the coverage tools, for the fuzz targets.
FUZZ_PACKAGES=(clang-14 llvm-14 libclang-rt-14-dev)

# preset_build <preset> <build dir> [cmake args...]: configures with one of
# CMakePresets.json's presets, which hold every build flag, and builds. In
# the preset's own directory (build/<preset>) the build preset's targets are
# built; in another directory everything. The arguments are only what a
# preset cannot know (paths of this machine, options of one build).
preset_build() {
  local preset=$1 dir=$2
  shift 2
  if [ "$(realpath -m "$dir")" = "$KAVO_ROOT/build/$preset" ]; then
    cmake -S "$KAVO_ROOT" --preset "$preset" "$@" >/dev/null
    (cd "$KAVO_ROOT" && cmake --build --preset "$preset" -j "$JOBS")
  else
    cmake -S "$KAVO_ROOT" -B "$dir" --preset "$preset" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
  fi
}

# windows_build <preset> <build dir> [cmake args...]: a Windows preset's
# build (mingw: 32-bit, mingw64: 64-bit) over the OpenSSL and SQLite that
# mingw.sh builds once for its architecture.
windows_build() {
  local preset=$1 dir=$2
  shift 2
  build_openssl_mingw "$preset"
  build_sqlite_mingw "$preset"
  preset_build "$preset" "$dir" -DKAVO_OPENSSL_MINGW="$KAVO_OPENSSL_MINGW" \
    -DKAVO_SQLITE_MINGW="$KAVO_SQLITE_MINGW" "$@"
}

# quietly <log> <command...>: runs the command with its output in <log>,
# which is shown only when the command fails.
quietly() {
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    grep -E "error|Error|FAILED" "$log" | head -n 40 || true
    tail -n 20 "$log"
    echo "failed: $* (full output in $log)"
    exit 1
  fi
}

# run_ctest <name> <build dir> [jobs [ctest args...]]: runs the build's tests
# (in parallel by default) and prints "<name>: N passed, N failed, N
# skipped"; the output of failed tests in full. KAVO_CTEST_WRAP, when set,
# is a command (with its arguments) that ctest runs under.
KAVO_PASSED=0
KAVO_FAILED=0
KAVO_SKIPPED=0
run_ctest() {
  local name=$1 dir=$2 log=$2/ctest.log rc=0 total failed skipped
  ${KAVO_CTEST_WRAP:-} ctest --test-dir "$dir" --output-on-failure -j "${3:-$JOBS}" "${@:4}" \
    >"$log" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed' "$log" | head -n 400
  fi
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log")
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log")
  total=${total:-0}
  failed=${failed:-0}
  [ $rc -ne 0 ] && [ "$failed" = 0 ] && failed=1
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  KAVO_PASSED=$((KAVO_PASSED + total - failed - skipped))
  KAVO_FAILED=$((KAVO_FAILED + failed))
  KAVO_SKIPPED=$((KAVO_SKIPPED + skipped))
  echo "$name: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
  return $rc
}
