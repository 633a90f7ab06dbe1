#!/bin/sh
# Makes sure the system packages the build and the tests need are present. As root, missing
# ones are installed with apt-get; otherwise this stops with the exact line to run.
set -eu

packages="g++ make cmake pkg-config libreadline-dev googletest libgtest-dev libgmock-dev tmux"
if [ "$#" -gt 0 ]; then
    packages="$packages $*"
fi

missing=""
for pkg in $packages; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
else
    echo "Missing packages:$missing" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
