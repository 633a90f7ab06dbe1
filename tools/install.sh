#!/bin/sh
# make install and make uninstall.
#   install.sh install BUILD PREFIX [DESTDIR]
#   install.sh uninstall BUILD [DESTDIR]
# CMake lists the files it wrote in BUILD/install_manifest.txt (without DESTDIR, no final
# newline). It does not say which directories it had to make, so install first learns the
# files from a throw-away install, checks that every place it writes to can be written, and
# records in BUILD/install_dirs.txt the directories below PREFIX that do not exist yet;
# uninstall removes the files of the manifest, then those directories if they are empty.
# PREFIX itself and every directory that was there before stay.
set -eu

action=$1
build=$2

# The nearest directory at or above $1 that exists.
existing() {
    dir=$1
    while [ ! -d "$dir" ]; do
        dir=$(dirname "$dir")
    done
    printf '%s\n' "$dir"
}

# Each line of a file, the last one also when it has no newline.
lines() {
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line"
    done < "$1"
}

# Paths are taken whole, one a line.
nl='
'
IFS=$nl
set -f

case $action in
install)
    prefix=$3
    destdir=${4:-}
    root=$destdir$prefix
    manifest=$build/install_manifest.txt
    probe=$build/install-probe
    rm -rf "$probe" "$manifest.last"
    if [ -f "$manifest" ]; then
        cp "$manifest" "$manifest.last"  # what uninstall undoes, until this install is done
    fi
    DESTDIR=$probe cmake --install "$build" --prefix "$prefix" > /dev/null
    rm -rf "$probe"
    files=$(lines "$manifest")
    if [ -f "$manifest.last" ]; then
        mv "$manifest.last" "$manifest"
    else
        rm -f "$manifest"
    fi

    # Written as whoever runs this: say so before anything is half installed.
    for file in $files; do
        target=$destdir$file
        place=$(existing "$(dirname "$target")")
        if [ ! -w "$place" ] || { [ -e "$target" ] && [ ! -w "$target" ]; }; then
            echo "make install: $(id -un) cannot write $target" >&2
            echo "Install as root (sudo make install; as root, leave out sudo), or below a" >&2
            echo "directory of your own: make install PREFIX=\$HOME/.local" >&2
            exit 1
        fi
    done

    # Deepest first, so that uninstall can remove them in order. An earlier record for the
    # same place is kept: those directories were made by an install too.
    record=$build/install_dirs.txt
    new=$(
        for file in $files; do
            dir=$(dirname "$destdir$file")
            while [ "$dir" != "$root" ] && [ "$dir" != / ] && [ ! -d "$dir" ]; do
                printf '%s\n' "$dir"
                dir=$(dirname "$dir")
            done
        done
        if [ -f "$record" ] && [ "$(head -n 1 "$record")" = "$root" ]; then
            tail -n +2 "$record"
        fi
    )
    {
        printf '%s\n' "$root"
        if [ -n "$new" ]; then
            printf '%s\n' "$new" | sort -u | awk '{ print length($0) "\t" $0 }' |
                sort -k 1,1nr | cut -f 2-
        fi
    } > "$record.new"
    DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
    mv "$record.new" "$record"
    ;;
uninstall)
    destdir=${3:-}
    manifest=$build/install_manifest.txt
    if [ ! -f "$manifest" ]; then
        echo "nothing installed from $build" >&2
        exit 1
    fi
    failed=0
    for file in $(lines "$manifest"); do
        rm -fv "$destdir$file" || failed=1
    done
    if [ "$failed" -ne 0 ]; then
        echo "make uninstall: $(id -un) cannot remove every file; as the user who installed" \
            "(sudo make uninstall; as root, leave out sudo)" >&2
        exit 1
    fi
    record=$build/install_dirs.txt
    if [ -f "$record" ]; then
        for dir in $(tail -n +2 "$record"); do
            if [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ]; then
                rmdir -v "$dir"
            fi
        done
        rm -f "$record"
    fi
    ;;
*)
    echo "usage: install.sh install BUILD PREFIX [DESTDIR] | uninstall BUILD [DESTDIR]" >&2
    exit 2
    ;;
esac
