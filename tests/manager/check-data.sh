#!/bin/sh
# The manager's desktop entry and AppStream metadata as the desktop and
# software centres read them: each validates, and every screenshot the
# metadata names is a picture in docs/.
# And every text the window translates has its Simplified Chinese.
#   check-data.sh SOURCE_DIR desktop|appstream|texts
set -u
src=$1 what=$2 data=$1/manager/data
skip() { echo "[  SKIPPED ] $*"; exit 0; }
case $what in
  desktop)
    command -v desktop-file-validate >/dev/null || skip "no desktop-file-validate"
    out=$(desktop-file-validate "$data/org.kavokey.Manager.desktop" 2>&1) || { echo "$out"; exit 1; }
    # Hints are fine; warnings and errors are not.
    if printf '%s\n' "$out" | grep -E "(error|warning):"; then exit 1; fi ;;
  appstream)
    command -v appstreamcli >/dev/null || skip "no appstreamcli"
    appstreamcli validate --no-net --strict "$data/org.kavokey.Manager.metainfo.xml" || exit 1
    for image in $(sed -n 's|.*<image>.*/docs/\([^<]*\)</image>.*|\1|p' "$data/org.kavokey.Manager.metainfo.xml"); do
      [ -f "$src/docs/$image" ] || { echo "docs/$image, a screenshot of the metadata, is missing"; exit 1; }
    done ;;
  texts)
    command -v xgettext >/dev/null && command -v msgcmp >/dev/null || skip "no gettext"
    pot=$(mktemp) && trap 'rm -f "$pot"' EXIT
    xgettext --keyword=_ --keyword=N_ --from-code=UTF-8 --language=C++ -o "$pot" \
      "$src"/manager/gtk/*.cpp || exit 1
    msgcmp "$src/manager/po/zh_CN.po" "$pot" || exit 1
    msgfmt --check -o /dev/null "$src/manager/po/zh_CN.po" || exit 1 ;;
esac
echo passed
