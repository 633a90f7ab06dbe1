#!/bin/sh
# CI only, as root: installs the package that `make package` left in build/ the way a user does,
# runs the installed interpreter on one line, removes the package and checks that nothing of
# it is left. Any difference fails.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "apt-check: installs a package system-wide, so it runs as root only" >&2
    exit 1
fi
set -- build/ostrel_*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
    echo "apt-check: expected exactly one build/ostrel_*.deb; run make package first" >&2
    exit 1
fi
deb=$1
export DEBIAN_FRONTEND=noninteractive
files=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$')

apt-get install -y -q "./$deb"
out=$(printf 'echo installed | /bin/cat\n' | /usr/bin/ostrel)
if ! printf '%s\n' "$out" | grep -qx installed; then
    echo "apt-check: the installed interpreter did not run the line; it printed:" >&2
    printf '%s\n' "$out" >&2
    exit 1
fi

apt-get remove -y -q ostrel
left=""
for file in $files /usr/share/doc/ostrel; do
    if [ -e "$file" ]; then
        left="$left $file"
    fi
done
status=$(dpkg-query -W -f='${db:Status-Status}' ostrel 2>/dev/null || true)
if [ -n "$left" ] || { [ -n "$status" ] && [ "$status" != "not-installed" ]; }; then
    echo "apt-check: left after removal:$left (package status: ${status:-none})" >&2
    exit 1
fi
echo "apt-check: installed, ran and removed $(basename "$deb") with nothing left"
