#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, when missing.
#   tools/install-deps.sh          everything `make check` needs
#   tools/install-deps.sh module   only what building the module needs
#   tools/install-deps.sh deb      what building the Debian package needs
#   tools/install-deps.sh --list [module|deb|all]
#                                  prints the packages, installs nothing
# Names that differ between Debian releases (clang's version, the libcurl
# runtime's t64 name) are asked of apt, so one list serves every release.
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
list_only=false
if [ "$1" = "--list" ]; then
  list_only=true
  shift
fi
what=${1:-all}
case "$what" in
  module|deb|all) ;;
  *) echo "usage: $0 [--list] [module|deb|all]" >&2; exit 2 ;;
esac

updated=false
apt_update() {
  $updated && return 0
  $SUDO apt-get update -q >&2
  updated=true
}

# The package `package` depends on whose name matches the extended regular
# expression `pattern` (anchored), as the release's apt knows it.
dependency_of() {
  apt-cache depends --important "$1" 2>/dev/null |
    sed -n 's/^ *\(Pre\)\{0,1\}Depends: \([^ <>]*\)$/\2/p' | grep -E -x -m 1 "$2" || true
}

# Package lists are needed before apt can be asked (a fresh root has none).
apt-cache show clang >/dev/null 2>&1 || apt_update

# The release's default clang ("clang-19"), whose libFuzzer and sanitizer
# runtime packages carry its version.
clang_package=$(dependency_of clang 'clang-[0-9]+')
if [ -z "$clang_package" ]; then
  echo "install-deps: apt names no clang-<version> that clang depends on" >&2
  exit 1
fi
clang_version=${clang_package#clang-}
# The libcurl the cluster backend loads: libcurl4 on Debian 12, libcurl4t64 later.
curl_runtime=$(dependency_of libcurl4-openssl-dev 'libcurl4(t64)?')
if [ -z "$curl_runtime" ]; then
  echo "install-deps: apt names no libcurl4 runtime for libcurl4-openssl-dev" >&2
  exit 1
fi

# Building libtorvisk.so and the language modules.
MODULE_PACKAGES="regina-rexx libregina3-dev cmake make g++ libcurl4-openssl-dev $curl_runtime nlohmann-json3-dev"
# The man pages and the Debian package (file: CPack looks for libraries with
# it; dpkg-dev: dpkg-buildflags and dpkg-shlibdeps).
DEB_PACKAGES="go-md2man dpkg-dev file"
# The tests and the benchmarks (lintian and hardening-check from devscripts
# look at the package the way a Debian maintainer does; iproute2 and
# nftables make the cluster fault suite's test hosts and partitions).
CHECK_PACKAGES="$DEB_PACKAGES lintian devscripts libgtest-dev libgmock-dev libbenchmark-dev procps man-db etcd-server etcd-client openssl python3 git iproute2 nftables"
# The fuzz harnesses: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES="clang $clang_package libfuzzer-$clang_version-dev libclang-rt-$clang_version-dev"
case "$what" in
  module) PACKAGES="$MODULE_PACKAGES" ;;
  deb) PACKAGES="$MODULE_PACKAGES $DEB_PACKAGES" ;;
  all) PACKAGES="$MODULE_PACKAGES $CHECK_PACKAGES $FUZZ_PACKAGES" ;;
esac
if $list_only; then
  echo $PACKAGES
  exit 0
fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
apt_update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
