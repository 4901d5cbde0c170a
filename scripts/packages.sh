# Building and checking the distributions: Debian packages and the Windows
# zip and installer. Sourced after common.sh.
DEB_PACKAGES=(debhelper dpkg-dev fakeroot lintian libgtk-3-dev)

# build_debs <out dir>: dpkg-buildpackage in a copy of the tree under
# <out dir>/src; the .deb files are left in <out dir>, lintian's report in
# <out dir>/lintian.txt. Fails on a lintian error.
build_debs() {
  local out=$1 src=$1/src
  rm -rf "$out" && mkdir -p "$src"
  (cd "$KAVO_ROOT" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -C "$src" -xf -
  quietly "$out/build.log" env DEB_BUILD_OPTIONS="parallel=$JOBS" \
    bash -c "cd '$src' && dpkg-buildpackage -us -uc -b"
  if grep -q "dh_missing: warning" "$out/build.log"; then
    echo "installed files in no package:"
    sed -n '/dh_missing: warning/,/^[^ \t]/p' "$out/build.log" | grep -v "^dh_missing: warning"
  fi
  # Lintian over the changes file sees every package with its source.
  lintian --display-info --no-tag-display-limit "$out"/kavokey_*.changes >"$out/lintian.txt" 2>&1 || true
  if grep -q '^E: ' "$out/lintian.txt"; then
    cat "$out/lintian.txt"
    echo "lintian reports errors"
    return 1
  fi
}

# show_debs <out dir>: each package's files with their sizes, and lintian.
show_debs() {
  local deb
  for deb in "$1"/*.deb; do
    echo "== $(basename "$deb") ($(stat -c %s "$deb") bytes)"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {printf "  %10s  %s\n", $3, substr($6, 2)}'
  done
  echo "== lintian"
  if [ -s "$1/lintian.txt" ]; then cat "$1/lintian.txt"; else echo "  (no tags)"; fi
}

# deb_package_test <deb dir>: installs the packages in a fresh Debian 12
# root (scripts/freshroot.sh) and runs tests/package/deb-test.sh there.
deb_package_test() {
  local debs=$1 base root rc=0
  base=$(fresh_root_base) || return 1
  root=$(mktemp -d /tmp/kavokey-fresh-root.XXXXXX)
  fresh_root_new "$base" "$root"
  as_root mkdir -p "$root/root/pkgtest/debs"
  as_root cp "$debs"/*.deb "$root/root/pkgtest/debs/"
  as_root cp "$KAVO_ROOT/tests/package/deb-test.sh" "$KAVO_ROOT/tests/package/token-params.c" \
    "$KAVO_ROOT/scripts/demo-run.sh" "$root/root/pkgtest/"
  fresh_root_run "$root" "/root/pkgtest/deb-test.sh" || rc=$?
  fresh_root_drop "$root"
  return $rc
}
