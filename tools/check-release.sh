#!/bin/sh
# SPDX-License-Identifier: MIT
# The release check: `make demo`, `make check` and `make deb` as a new user
# of a Debian release runs them, in a minimal root of that release with a
# clone of this checkout (its committed state) at a path with a space.
#   tools/check-release.sh <release>        (make check-release RELEASE=<release>)
# Needs root (debootstrap, chroot, mounts). The root is made once with
# debootstrap --variant=minbase and kept, with the packages installed into
# it, under $TORVISK_RELEASE_CACHE/<release> (/var/cache/torvisk-release);
# the clone and its build trees are kept beside it so reruns build only what
# changed. TORVISK_RELEASE_FRESH=1 starts both anew. Logs go to
# build/check-release-<release>/ of this checkout. Prints one summary line;
# inside `make check` it records its counts as one step.
set -u
release=${1:-}
case "$release" in
  ""|*[!a-z]*) echo "usage: $0 <release> (bookworm, trixie, ...)" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
cache=${TORVISK_RELEASE_CACHE:-/var/cache/torvisk-release}
mirror=${TORVISK_RELEASE_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
logs="$source/build/check-release-$release"
root="$cache/$release/root"
# Inside the root: a folder with a space, as users' checkouts may have.
clone_dir="/root/release check/torvisk"
started=$(date +%s)

summary() {
  echo "check-release $release: $* ($(( $(date +%s) - started )) s)"
}
if [ "$(id -u)" -ne 0 ]; then
  summary "skipped: needs root (debootstrap, chroot and mounts)"
  # Inside `make check` a skip, not a failure.
  [ -n "${TORVISK_CHECK_RESULTS:-}" ] && sh "$here/check-record.sh" "release-$release" 0 0 1 && exit 0
  exit 77
fi
# The checkout may belong to another user than root.
git() { command git -c safe.directory='*' "$@"; }
if ! git -C "$source" rev-parse --verify -q HEAD >/dev/null; then
  summary "failed: $source is no git checkout to clone"
  exit 1
fi
rm -rf "$logs"
mkdir -p "$logs" "$cache/$release" || exit 1

# One check of a release at a time: the root and its clone are shared.
exec 9>"$cache/$release/lock"
flock 9

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "installing debootstrap"
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap; } \
    >"$logs/debootstrap-install.log" 2>&1 || {
    summary "failed: could not install debootstrap (see $logs/debootstrap-install.log)"
    exit 1
  }
fi

# Runs a command in the root with /proc, /sys, /dev (and /dev/pts with it)
# and a /dev/shm
# of its own, in a mount and pid namespace of its own: nothing mounted stays
# behind and no process outlives the command.
in_root() { in_root_at "$root" "$@"; }
in_root_at() {
  at=$1
  shift
  unshare --mount --pid --fork --propagation private sh -c '
    root=$1; shift
    # The root a mount point of its own, as / is, so tests that make a
    # mount namespace of their own can.
    mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" || exit 1
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' sh "$at" "$@"
}

if [ "${TORVISK_RELEASE_FRESH:-0}" = 1 ]; then
  rm -rf "$root"
fi
if [ ! -f "$root/.torvisk-release-root" ]; then
  echo "debootstrap $release into $root (once; later runs reuse it)"
  rm -rf "$root.new"
  if ! debootstrap --variant=minbase "$release" "$root.new" "$mirror" >"$logs/debootstrap.log" 2>&1; then
    summary "failed: debootstrap $release (see $logs/debootstrap.log)"
    exit 1
  fi
  # What a new user installs first, as the README says.
  if ! in_root_at "$root.new" sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends make git ca-certificates' \
      >>"$logs/debootstrap.log" 2>&1; then
    summary "failed: make and git in the new root (see $logs/debootstrap.log)"
    exit 1
  fi
  touch "$root.new/.torvisk-release-root" && mv "$root.new" "$root" || exit 1
fi
# The release's lists of today: what `make check` installs comes from them.
in_root apt-get update -q >"$logs/apt-update.log" 2>&1 || {
  summary "failed: apt-get update in the $release root (see $logs/apt-update.log)"
  exit 1
}

# The clone, at the commit checked out here.
commit=$(git -C "$source" rev-parse HEAD)
host_clone="$root$clone_dir"
if [ -d "$host_clone/.git" ] && git -C "$host_clone" fetch -q "$source" "$commit" 2>"$logs/clone.log" &&
   git -C "$host_clone" checkout -q -f --detach "$commit" 2>>"$logs/clone.log"; then
  git -C "$host_clone" clean -q -f -d -x -e '/build*' >>"$logs/clone.log" 2>&1
else
  rm -rf "$host_clone"
  mkdir -p "$(dirname "$host_clone")"
  if ! git clone -q --no-hardlinks "$source" "$host_clone" >"$logs/clone.log" 2>&1 ||
     ! git -C "$host_clone" checkout -q -f --detach "$commit" >>"$logs/clone.log" 2>&1; then
    summary "failed: could not clone $source (see $logs/clone.log)"
    exit 1
  fi
fi
echo "check-release $release: $(git -C "$source" log -1 --format='%h %s' "$commit" | cut -c1-60) in '$clone_dir'"

# The three steps. Each passes or fails; `make check` also leaves its counts.
run_step() {
  name=$1
  shift
  echo "check-release $release: make $name"
  in_root sh -c 'cd "$1" && shift && exec "$@"' sh "$clone_dir" make JOBS="$jobs" "$@" \
    >"$logs/$name.log" 2>&1
}
demo=failed check=failed deb=failed
run_step demo demo && demo=passed
run_step check check && check=passed
run_step deb deb && deb=passed

check_line=$(grep '^make check: [0-9]* passed' "$logs/check.log" | tail -n 1)
[ -n "$check_line" ] || check_line="make check: no summary line"
counts=$(printf '%s\n' "$check_line" |
  sed -n 's/^make check: \([0-9]*\) passed, \([0-9]*\) failed\(, \([0-9]*\) skipped\)\{0,1\}$/\1 \2 \4/p')
set -- $counts
passed=${1:-0} failed=${2:-0} skipped=${3:-0}
[ -n "$counts" ] && [ "$check" = failed ] && [ "$failed" -eq 0 ] && failed=1
[ -z "$counts" ] && failed=$((failed + 1))

# Where the package built there puts the modules: that release's add-on
# directory, the one its Regina loads from.
deb_note=""
if [ "$deb" = passed ]; then
  package=$(ls "$host_clone/build-deb/"*.deb 2>/dev/null | head -n 1)
  addon=$(in_root env -u REGINA_ADDON_DIR regina "$clone_dir/tools/regina-addon-dir.rexx" 2>/dev/null)
  if [ -z "$package" ] || [ -z "$addon" ] ||
     ! dpkg-deb -c "$package" | grep " \.$addon/libtorvisk\.so\$" >/dev/null; then
    deb=failed
    deb_note=" (the package does not install into Regina's add-on directory ${addon:-unknown})"
  else
    cp "$package" "$logs/"
    deb_note=" ($(basename "$package"), modules into $addon)"
    # Installed as a user installs it, a script finds the module with
    # nothing in its environment pointing at it; then it goes again.
    if ! in_root sh -c '
        cd "$1" && apt-get install -y -q ./build-deb/"$2" &&
        printf "%s\n" "if RxFuncAdd(\"SemLoad\", \"torvisk\", \"SemLoad\") <> 0 then exit 1" \
          "call SemLoad" "say SemVersion()" >/tmp/installed.rexx &&
        regina /tmp/installed.rexx | grep "^TORVISK v" && rm -f /tmp/installed.rexx &&
        apt-get purge -y -q torvisk' sh "$clone_dir" "$(basename "$package")" >"$logs/deb-install.log" 2>&1; then
      deb=failed
      deb_note=" (installed, no script loads it: see $logs/deb-install.log)"
    fi
  fi
fi
for step in demo deb; do
  eval "result=\$$step"
  if [ "$result" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
sh "$here/check-record.sh" "release-$release" "$passed" "$failed" "$skipped"

for step in demo check deb; do
  eval "result=\$$step"
  if [ "$result" = failed ]; then
    echo "check-release $release: make $step failed; the end of $logs/$step.log:"
    tail -n 30 "$logs/$step.log" | sed 's/^/  /'
    # The failed cases and their messages, which the tail of a long log
    # leaves out.
    if grep -q '^\[  FAILED  \]\|\*\*\*Failed\|\*\*\*Timeout\|Failure$' "$logs/$step.log"; then
      echo "check-release $release: what failed in make $step:"
      grep -B2 -A12 'Failure$\|\*\*\*Failed\|\*\*\*Timeout\|^\[  FAILED  \]' "$logs/$step.log" | head -n 150 | sed 's/^/  /'
    fi
  fi
done
summary "make demo $demo; $check_line; make deb $deb$deb_note"
[ "$failed" -eq 0 ]
