#!/bin/sh
# Runs a command as on a machine with only the runtime packages of the web view's libraries: in a
# private mount namespace, the library folder is overlaid with whiteouts of just the unversioned
# development links. A bind mount over a link would follow it and hide the real library too.
# Exits 77 (skipped) when this machine cannot make the namespace or the overlay.
set -eu

names="libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so libgtk-3.so libglib-2.0.so"

if [ -z "${QW_INSIDE_NAMESPACE:-}" ]; then
    if ! unshare -m true 2>/dev/null; then
        echo "skipped: no private mount namespace here (unshare -m)" >&2
        exit 77
    fi
    QW_INSIDE_NAMESPACE=1 exec unshare -m "$0" "$@"
fi

libdir=$(dirname "$(readlink -f "$(ldconfig -p | awk '/libgtk-3\.so\.0 / { print $NF; exit }')")")
[ -d "$libdir" ] || { echo "skipped: the web view's libraries are not installed" >&2; exit 77; }

scratch=$(mktemp -d)
mount --make-rprivate / 2>/dev/null || true
if ! mount -t tmpfs tmpfs "$scratch" 2>/dev/null; then
    echo "skipped: cannot mount a scratch folder" >&2
    exit 77
fi
mkdir "$scratch/upper" "$scratch/work"
for name in $names; do
    mknod "$scratch/upper/$name" c 0 0
done
if ! mount -t overlay overlay -o "lowerdir=$libdir,upperdir=$scratch/upper,workdir=$scratch/work" "$libdir" 2>/dev/null; then
    echo "skipped: cannot overlay $libdir" >&2
    exit 77
fi

for name in $names; do
    if [ -e "$libdir/$name" ] || [ ! -e "$libdir/$name.0" ]; then
        echo "the overlay did not hide $name alone" >&2
        exit 1
    fi
done

exec "$@"
