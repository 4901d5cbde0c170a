# Plain text from the Markdown subset of the Windows package's notes
# (docs/windows-readme.md): headings underlined, paragraphs and list items
# wrapped at 76 columns (list items with a hanging indent), indented code
# kept as it is, and the inline markup (`code`, **strong**, [text](link))
# reduced to its text. POSIX awk (mawk); the caller adds the CRLF ends.
function inline(s,    link, text) {
  gsub(/`/, "", s)
  gsub(/\*\*/, "", s)
  while (match(s, /\[[^]]*\]\([^)]*\)/)) {
    link = substr(s, RSTART, RLENGTH)
    text = link
    sub(/\]\(.*/, "", text)
    sub(/^\[/, "", text)
    s = substr(s, 1, RSTART - 1) text substr(s, RSTART + RLENGTH)
  }
  return s
}
function wrap(s, first, rest,    n, words, i, line, fresh) {
  n = split(s, words, / +/)
  line = first
  fresh = 1
  for (i = 1; i <= n; i++) {
    if (words[i] == "") continue
    if (!fresh && length(line) + 1 + length(words[i]) > 76) {
      print line
      line = rest
      fresh = 1
    }
    line = fresh ? line words[i] : line " " words[i]
    fresh = 0
  }
  if (!fresh) print line
}
function flush() {
  if (para != "") wrap(inline(para), lead, hang)
  para = ""
  inlist = 0
}
function underline(text, ch,    u, i) {
  u = ""
  for (i = 0; i < length(text); i++) u = u ch
  return u
}
{ lines[NR] = $0 }
END {
  for (i = 1; i <= NR; i++) {
    l = lines[i]
    if (l != "" && l !~ /^ / && i < NR && lines[i + 1] ~ /^(==+|--+)$/) {
      flush()
      h = inline(l)
      print h
      print underline(h, substr(lines[i + 1], 1, 1))
      i++
      continue
    }
    if (l == "") { flush(); print ""; continue }
    if (l ~ /^    / && para == "") { print l; continue }
    if (match(l, /^([-*] |[0-9]+\. )/)) {
      n = RLENGTH
      flush()
      lead = substr(l, 1, n)
      hang = sprintf("%" n "s", "")
      para = substr(l, n + 1)
      inlist = 1
      continue
    }
    sub(/^ +/, "", l)
    if (para == "") { lead = ""; hang = "" }
    para = para == "" ? l : para " " l
  }
  flush()
}
