#!/usr/bin/env bash
# docs/tokens.md's table against the stacks: `check` makes the table on
# the stacks running in STACKS/<name> (the CTest fixtures) and compares it
# with the part of DOC between the table markers, printing the difference;
# `update` starts the stacks in STACKS/<name> itself, makes the table,
# stops them and writes it into DOC.
#   tests/stacks/tokens-doc.sh check|update BIN STACKS DOC
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 check|update BIN STACKS DOC" >&2; exit 2; }
verb=$1 bin=$2 stacks=$3 doc=$4
here=$(cd "$(dirname "$0")" && pwd)
BEGIN='<!-- token table: made by tests/stacks/token-table.sh; do not edit -->'
END='<!-- end of the token table -->'
table=$(mktemp "${TMPDIR:-/tmp}/kavo-tokens.XXXXXX")
trap 'rm -f "$table"' EXIT

# The document's table, between the markers.
doc_table() { sed -n "\\|^$BEGIN\$|,\\|^$END\$|p" "$doc" | sed '1d;$d'; }

case $verb in
  check)
    out=$("$here/token-table.sh" "$bin" "$stacks" "$table")
    echo "$out"
    grep -q '^\[  SKIPPED \]' <<<"$out" && exit 0
    if ! diff -u <(doc_table) "$table" >"$table.diff"; then
      cat "$table.diff"
      rm -f "$table.diff"
      echo "docs/tokens.md differs from what the stacks answer (above: - the document, + the run);"
      echo "if the run is right: cmake --build <build dir> --target tokens_doc"
      exit 1
    fi
    rm -f "$table.diff"
    echo "docs/tokens.md matches the stacks."
    ;;
  update)
    mkdir -p "$stacks"
    names=(softhsm2 tpm2 nss nss-p11kit opencryptoki)
    stop_all() {
      for s in "${names[@]}"; do "$here/fixture.sh" stop "$here/$s.sh" "$stacks/$s" >/dev/null || true; done
      rm -f "$table"
    }
    trap stop_all EXIT
    export KAVOKEY_MODULE=$bin/libkavobridge.so
    for s in "${names[@]}"; do
      if [ "$s" = nss ]; then
        "$here/fixture.sh" start "$here/$s.sh" "$stacks/$s" "$bin/kavokey" "the bridge does not reach the token" >/dev/null
      else
        "$here/fixture.sh" start "$here/$s.sh" "$stacks/$s" >/dev/null
      fi
    done
    out=$("$here/token-table.sh" "$bin" "$stacks" "$table")
    echo "$out"
    if grep -q '^\[  SKIPPED \]' <<<"$out"; then
      echo "not updated: every stack must run to make the table" >&2
      exit 1
    fi
    grep -qx -- "$BEGIN" "$doc" && grep -qx -- "$END" "$doc" ||
      { echo "$doc has no table markers" >&2; exit 1; }
    {
      sed -n "1,\\|^$BEGIN\$|p" "$doc"
      cat "$table"
      sed -n "\\|^$END\$|,\$p" "$doc"
    } >"$doc.new"
    mv "$doc.new" "$doc"
    echo "updated $doc"
    ;;
  *)
    echo "usage: $0 check|update BIN STACKS DOC" >&2
    exit 2
    ;;
esac
