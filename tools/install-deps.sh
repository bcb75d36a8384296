#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
#   tools/install-deps.sh          everything `make check` needs
#   tools/install-deps.sh module   only what building the module needs
#   tools/install-deps.sh deb      what building the Debian package needs
set -e
# Building libtorvisk.so and the language modules.
MODULE_PACKAGES="regina-rexx libregina3-dev cmake make g++ libcurl4-openssl-dev nlohmann-json3-dev"
# The man pages and the Debian package (file: CPack looks for libraries with it).
DEB_PACKAGES="go-md2man dpkg-dev file"
# The tests and the benchmarks.
CHECK_PACKAGES="$DEB_PACKAGES libgtest-dev libgmock-dev libbenchmark-dev procps man-db etcd-server etcd-client openssl python3"
# The fuzz harnesses: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES="clang libfuzzer-14-dev libclang-rt-14-dev"
CHECK_PACKAGES="$CHECK_PACKAGES $FUZZ_PACKAGES"
case "${1:-all}" in
  module) PACKAGES="$MODULE_PACKAGES" ;;
  deb) PACKAGES="$MODULE_PACKAGES $DEB_PACKAGES" ;;
  all) PACKAGES="$MODULE_PACKAGES $CHECK_PACKAGES" ;;
  *) echo "usage: $0 [module|deb|all]" >&2; exit 2 ;;
esac
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
