#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need and the
# machine lacks. Run as root or with sudo available. Safe to run again.
set -euo pipefail

want=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake g++ g++-multilib googletest python3 "$@"; do
  have_pkg "$pkg" || want+=("$pkg")
done
[ ${#want[@]} -eq 0 ] && exit 0

echo "installing: ${want[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${want[@]}"
