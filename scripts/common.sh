# Shared by the entry scripts: package installation and the native build.
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages given that are not installed yet.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

NATIVE_PACKAGES=(build-essential cmake pkg-config libp11-kit-dev libssl-dev libsqlite3-dev openssl)
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev opensc softhsm2 binutils)

native_build() {  # native_build <build dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$KAVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
