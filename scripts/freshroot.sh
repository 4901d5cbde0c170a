# A fresh Debian 12 root for the package test: debootstrap's minimal base
# plus what a developer who builds against the library has (a C compiler,
# pkg-config). Made once per machine into $KAVO_CACHE as a tarball and
# unpacked anew for every run; the packages apt downloads in it are kept
# beside it, so later runs install offline-fast.
# Sourced after common.sh and mingw.sh (for $KAVO_CACHE and cached()).
FRESH_ROOT_INCLUDE="ca-certificates,gcc,libc6-dev,pkg-config"
fresh_root_base() {
  local tag dest tmp mirror
  tag=$(recipe_tag "bookworm minbase $FRESH_ROOT_INCLUDE")
  dest=$KAVO_CACHE/fresh-root-bookworm-$tag
  if [ ! -f "$dest/.done" ]; then
    echo "making a fresh Debian 12 root for the package test (once)" >&2
    need_packages debootstrap
    mkdir -p "$dest"
    tmp=$(mktemp -d "$KAVO_CACHE/fresh-root.XXXXXX")
    # The mirror this machine's apt already uses.
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
      grep -v security | head -n1 || true)
    [ -n "$mirror" ] || mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    if ! as_root debootstrap --variant=minbase --include="$FRESH_ROOT_INCLUDE" bookworm "$tmp" \
      ${mirror:+"$mirror"} >"$dest/debootstrap.log" 2>&1; then
      tail -n 20 "$dest/debootstrap.log" >&2
      as_root rm -rf --one-file-system "$tmp"
      return 1
    fi
    as_root rm -rf "$tmp"/var/cache/apt/archives/*.deb
    as_root tar -C "$tmp" -czf "$dest/root.tgz" . && as_root rm -rf --one-file-system "$tmp"
    mkdir -p "$dest/archives/partial"
    touch "$dest/.done"
  fi
  echo "$dest"
}

# fresh_root_run <base> <root> <command>: runs a command as root in <root>,
# a fresh copy of <base> (made by fresh_root_new), with a clean environment.
fresh_root_new() {  # fresh_root_new <base> <root dir>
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
}
fresh_root_run() {  # fresh_root_run <root dir> <command>
  as_root chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb LANG=C.UTF-8 /bin/bash -c "$2"
}
fresh_root_drop() {  # fresh_root_drop <root dir>
  local root=$1 m
  for m in var/cache/apt/archives proc dev sys; do as_root umount -l "$root/$m" 2>/dev/null || true; done
  as_root rm -rf --one-file-system "$root"
}
