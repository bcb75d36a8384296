#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from this build tree, checks its control fields
# and file list, unpacks it into a temporary root and runs a script against
# the module found there: the package works without being installed.
#   deb_package_test.sh <build dir> <source dir> <module dir> <version> <cpack> <regina>
set -u
build=$1 source=$2 moduledir=$3 version=$4 cpack=$5 regina=$6
case $moduledir in
  /*) ;;
  *) echo "SKIP: this tree installs the modules under its prefix ($moduledir), not into" \
          "Regina's add-on directory; the package is built from a tree with the default prefix"
     exit 77 ;;
esac
work=$(mktemp -d /tmp/torvisk-deb-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# cpack and its helpers run without the sanitizer runtime the tests preload.
if ! env -u LD_PRELOAD "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb="$work/out/torvisk_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no package named $(basename "$deb")"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = torvisk ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
case ", $(field Depends), " in
  *", regina-rexx (>= 3.6), "*) ;;
  *) fail "Depends: $(field Depends)" ;;
esac
[ "$(field Recommends)" = "libcurl4 | libcurl4t64" ] || fail "Recommends: $(field Recommends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Exactly these files, nothing else (no test fixture, no static library).
{
  echo "$moduledir/libtorvisk-core.so"
  echo "$moduledir/libtorvisk.so"
  echo "$moduledir/libtvgerman.so"
  for f in README.md copyright changelog.gz; do echo "/usr/share/doc/torvisk/$f"; done
  echo "/usr/share/lintian/overrides/torvisk"
  for f in "$source"/examples/*.rexx; do echo "/usr/share/doc/torvisk/examples/$(basename "$f")"; done
  if [ -d "$build/man" ]; then
    for f in "$source"/man/*.md; do
      page=$(basename "$f" .md)
      echo "/usr/share/man/man${page##*.}/$page.gz"
    done
  fi
  [ -f "$build/torvisk-sem" ] && echo "/usr/bin/torvisk-sem"
  echo "/usr/libexec/torvisk/torvisk-user-dir"
  echo "/usr/lib/systemd/system/user@.service.d/torvisk.conf"
} | sed 's|//*|/|g' | sort >"$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort >"$work/actual"
if ! cmp -s "$work/expected" "$work/actual"; then
  fail "file list differs (- expected, + packaged):"
  diff "$work/expected" "$work/actual" | sed -n 's/^</  -/p; s/^>/  +/p'
fi

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
addon="$root$moduledir"
for bin in "$addon/libtorvisk.so" "$addon/libtorvisk-core.so" "$addon/libtvgerman.so" "$root/usr/bin/torvisk-sem"; do
  [ -f "$bin" ] || continue
  readelf -S "$bin" 2>/dev/null | grep -q '\.debug_info' && fail "$(basename "$bin") is not stripped"
  readelf -S "$bin" 2>/dev/null | grep -q ' \.comment ' && fail "$(basename "$bin") has a .comment section"
done
# A library that names no library at all reads as one linked without -lc.
readelf -d "$addon/libtvgerman.so" | grep -q 'NEEDED.*libc\.so' || fail "libtvgerman.so does not name libc"

# What a Debian maintainer checks: lintian with its informational tags
# shows nothing the override file does not explain, and the module and the
# inspector are built with the hardening flags.
if [ "${TORVISK_TEST_HARDENED:-OFF}" != ON ]; then
  echo "note: this tree is built without dpkg-buildflags (a sanitizer or debug tree);" \
       "lintian and hardening-check are left to the trees that are"
elif command -v lintian >/dev/null 2>&1; then
  lintian -I "$deb" >"$work/lintian" 2>"$work/lintian.err"
  if grep -E '^[EWI]: ' "$work/lintian" >/dev/null; then
    fail "lintian -I reports:"
    sed 's/^/  /' "$work/lintian"
  fi
else
  echo "note: lintian is not installed; the package's lintian check is left out"
fi
if [ "${TORVISK_TEST_HARDENED:-OFF}" != ON ]; then
  :
elif command -v hardening-check >/dev/null 2>&1; then
  # x86 control-flow protection needs every object linked to carry its
  # mark; where the C library's own start files carry none (Debian 12 and
  # 13), no binary can have it, so that check is left to systems that can.
  # Newer hardening-checks also ask every architecture for arm64's branch
  # protection, which only arm64 can have.
  skip=""
  crti=$(${CXX:-c++} -print-file-name=crti.o 2>/dev/null)
  if [ ! -f "$crti" ] || ! readelf -n "$crti" 2>/dev/null | grep -q 'x86 feature: IBT'; then
    skip=--nocfprotection
  fi
  if [ "$(uname -m)" != aarch64 ] && hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
    skip="$skip --nobranchprotection"
  fi
  for bin in "$addon/libtorvisk.so" "$addon/libtorvisk-core.so" "$root/usr/bin/torvisk-sem"; do
    [ -f "$bin" ] || continue
    hardening-check $skip "$bin" >"$work/hardening" 2>&1 || {
      fail "hardening-check $skip $(basename "$bin"):"
      sed 's/^/  /' "$work/hardening"
    }
  done
else
  echo "note: hardening-check (devscripts) is not installed; the hardening check is left out"
fi
gzip -t "$root/usr/share/doc/torvisk/changelog.gz" || fail "changelog.gz is not gzip"
# The user manager's drop-in runs the directory helper where it is installed.
grep -qx 'ExecStartPre=-+/usr/libexec/torvisk/torvisk-user-dir %i' \
  "$root/usr/lib/systemd/system/user@.service.d/torvisk.conf" || fail "user@.service drop-in"
[ -x "$root/usr/libexec/torvisk/torvisk-user-dir" ] || fail "torvisk-user-dir is not executable"
dpkg-parsechangelog -l "$root/usr/share/doc/torvisk/changelog.gz" -S Version >"$work/cv" 2>/dev/null &&
  [ "$(cat "$work/cv")" != "$version" ] && fail "changelog's version is $(cat "$work/cv")"

cat >"$work/unpacked.rexx" <<'REXX'
/* Loads the package as a user's script would and names the module it got. */
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'not found:' RxFuncErrMsg()
  exit 1
end
call SemLoad
say SemVersion()
h = SemMCreate('\SEM32\TORVISK\DEBTEST\'MyProcessID())
say SemMClaim(h, 0)
call SemMClose h
say SemSetLanguageDll('tvgerman')
maps = '/proc/self/maps'
do forever
  line = linein(maps)
  if line = '' & stream(maps, 's') <> 'READY' then leave
  path = subword(line, 6)
  if right(path, 14) = '/libtorvisk.so' then do
    say path
    leave
  end
end
exit 0
REXX
out=$(cd "$work" && env -u LD_LIBRARY_PATH REGINA_ADDON_DIR="$addon" "$regina" ./unpacked.rexx 2>&1)
expected=$(printf '%s\n' "TORVISK v1.02, compiled on Feb 23 2000" CLAIMED 0 "$addon/libtorvisk.so")
if [ "$out" != "$expected" ]; then
  fail "the script against the unpacked module printed:"
  printf '%s\n' "$out" | sed 's/^/  /'
fi
[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb") fine"
