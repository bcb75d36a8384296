#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source of the tree names its licence in its first lines (the second
# after a #! line), and the licence text is at the top of the tree, so files
# added later keep it.
#   tests/package/licence_headers_test.sh <source dir>
src=$1
cd "$src" || exit 2
tag="SPDX-License-Identifier: MIT"
grep -q "^MIT License" LICENSE || { echo "LICENSE is missing or not the MIT licence"; exit 1; }
grep -q "^License: MIT" packaging/copyright || { echo "packaging/copyright names no MIT licence"; exit 1; }

# The tracked files; in a tree without git (or not its own), what find sees
# outside the build trees.
list=$(mktemp) || exit 2
trap 'rm -f "$list" "$list.sources" "$list.missing"' EXIT
git ls-files >"$list" 2>/dev/null
if [ ! -s "$list" ]; then
  find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||' >"$list"
fi
# The sources among them: the first line of each (the second after #!) read
# in one pass.
grep -E '\.(cc|h|cmake|sh|msg|rexx|map|py)$|(^|/)CMakeLists\.txt$|^Makefile$|^\.ci/run$' "$list" |
  grep -v '^tests/fuzz/corpus/' >"$list.sources"
checked=$(wc -l <"$list.sources")
awk -v tag="$tag" '{
  file = $0; first = ""; line = ""
  status = getline first < file
  if (status < 0) next  # tracked but deleted here
  if (status > 0) {
    line = first
    if (first ~ /^#!/ && (getline line < file) <= 0) line = ""
  }
  close(file)
  if (index(line, tag) == 0) print "no \047" tag "\047 on the first line of " file
}' "$list.sources" >"$list.missing"
cat "$list.missing"
missing=$(wc -l <"$list.missing")
[ "$checked" -gt 0 ] || { echo "no sources found under $src"; exit 2; }
echo "$checked sources checked, $missing without the licence line"
[ "$missing" -eq 0 ]
