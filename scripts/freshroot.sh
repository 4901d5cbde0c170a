# A fresh Debian 12 root for the package test: debootstrap's minimal base
# plus what a developer who builds against the library has (a C compiler,
# pkg-config, CMake, p11-kit's tool), with the suites an installed Debian 12
# has (bookworm, its updates and security) and their package lists. Made
# once per machine into $KAVO_CACHE as a tarball and unpacked anew for every
# run; the packages apt downloads in it are kept beside it, so that later
# runs install without the network.
# Sourced after common.sh and mingw.sh (for $KAVO_CACHE and recipe_tag).
FRESH_ROOT_INCLUDE="ca-certificates,gcc,libc6-dev,pkg-config,cmake,make,p11-kit"

# The mirrors this machine's apt already uses (deb822 or one-line lists),
# the main archive and the security archive.
fresh_root_mirror() {
  local m
  m=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v -e security -e nodesource -e google | head -n1 || true)
  [ -n "$m" ] || m=$(awk '$1=="deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  echo "${m:-http://deb.debian.org/debian}"
}
fresh_root_security_mirror() {
  local m
  m=$(sed -n 's/^URIs: *\([^ ]*security[^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)
  [ -n "$m" ] || m=$(awk '$1=="deb" && $2 ~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  echo "${m:-http://deb.debian.org/debian-security}"
}

# retry <tries> <log> <command...>: a download from the archive that fails
# (a mirror being synced, a dropped connection) is tried again.
retry() {
  local tries=$1 log=$2 i
  shift 2
  for i in $(seq "$tries"); do
    "$@" >>"$log" 2>&1 && return 0
    echo "attempt $i of $tries failed: $*" >>"$log"
    [ "$i" = "$tries" ] || sleep $((i * 10))
  done
  return 1
}

# fresh_root_bootstrap <dir> <mirror> <archive cache>: debootstrap into an
# emptied <dir>.
fresh_root_bootstrap() {
  as_root find "$1" -mindepth 1 -maxdepth 1 -exec rm -rf --one-file-system {} +
  as_root debootstrap --variant=minbase --cache-dir="$3" --include="$FRESH_ROOT_INCLUDE" bookworm "$1" "$2"
}

fresh_root_base() {
  local tag dest tmp mirror security
  mirror=$(fresh_root_mirror)
  security=$(fresh_root_security_mirror)
  tag=$(recipe_tag "bookworm minbase $FRESH_ROOT_INCLUDE $mirror $security updates lists")
  dest=$KAVO_CACHE/fresh-root-bookworm-$tag
  if [ ! -f "$dest/.done" ]; then
    echo "making a fresh Debian 12 root for the package test (once)" >&2
    need_packages debootstrap >&2  # its report must not join the path this prints
    mkdir -p "$dest/archives/partial"
    tmp=$(mktemp -d "$KAVO_CACHE/fresh-root.XXXXXX")
    : >"$dest/debootstrap.log"
    # debootstrap's own downloads go to the shared archive cache too, so a
    # second attempt fetches only what the first did not.
    if ! retry 3 "$dest/debootstrap.log" fresh_root_bootstrap "$tmp" "$mirror" "$dest/archives"; then
      tail -n 20 "$dest/debootstrap.log" >&2
      as_root rm -rf --one-file-system "$tmp"
      return 1
    fi
    printf '%s\n' "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
      "deb $security bookworm-security main" | as_root tee "$tmp/etc/apt/sources.list" >/dev/null
    as_root cp /etc/resolv.conf "$tmp/etc/resolv.conf"
    if ! retry 3 "$dest/debootstrap.log" as_root chroot "$tmp" apt-get update -q; then
      tail -n 20 "$dest/debootstrap.log" >&2
      as_root rm -rf --one-file-system "$tmp"
      return 1
    fi
    as_root rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/cache/apt/*.bin
    as_root tar -C "$tmp" -czf "$dest/root.tgz" . && as_root rm -rf --one-file-system "$tmp"
    touch "$dest/.done"
  fi
  echo "$dest"
}

# fresh_root_new <base> <root dir>: a fresh copy of the base in <root dir>,
# with /proc, /dev and /sys, and the base's archive cache as apt's.
fresh_root_new() {
  local base=$1 root=$2
  as_root mkdir -p "$root"
  as_root tar -C "$root" -xzf "$base/root.tgz"
  as_root cp /etc/resolv.conf "$root/etc/resolv.conf"
  local m
  for m in proc dev sys; do as_root mount --bind "/$m" "$root/$m"; done
  as_root mount --bind "$base/archives" "$root/var/cache/apt/archives"
  # Downloaded packages stay for the next run (the cache is outside the root).
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' |
    as_root tee "$root/etc/apt/apt.conf.d/99keep" >/dev/null
  # The root is thrown away after the run: dpkg need not sync every file
  # it unpacks (what sbuild and debootstrap do too).
  echo force-unsafe-io | as_root tee "$root/etc/dpkg/dpkg.cfg.d/99unsafe-io" >/dev/null
}
# fresh_root_run <root dir> <command>: runs a command as root in the root,
# with a clean environment.
fresh_root_run() {
  as_root chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb LANG=C.UTF-8 /bin/bash -c "$2"
}
fresh_root_drop() {  # fresh_root_drop <root dir>
  local root=$1 m
  for m in var/cache/apt/archives proc dev sys; do as_root umount -l "$root/$m" 2>/dev/null || true; done
  as_root rm -rf --one-file-system "$root"
}
