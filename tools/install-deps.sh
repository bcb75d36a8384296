#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -e
PACKAGES="regina-rexx libregina3-dev cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev procps"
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
