#!/usr/bin/env bash
# portal-wlr.sh: prints the path of an xdg-desktop-portal-wlr that casts from
# a compositor offering shared memory only (a headless sway without a GPU).
# Debian's build insists on a dmabuf format as well and gives up there; this
# rebuilds Debian's own source package with portal-wlr-shm-only.patch. The
# build is kept under /var/cache/msv/ (or $MSV_CACHE) and reused while the
# installed version and the patch stay the same.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patch=$here/portal-wlr-shm-only.patch
cache=${MSV_CACHE:-/var/cache/msv}
version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr)
key=$version-$(sha256sum "$patch" | cut -c1-12)
out=$cache/xdg-desktop-portal-wlr-$key/xdg-desktop-portal-wlr
if [ -x "$out" ]; then echo "$out"; exit 0; fi
[ "$(id -u)" -eq 0 ] || { echo "portal-wlr: the first build needs root (apt-get source, build-dep)" >&2; exit 1; }
# Sessions start side by side (ctest -j): one builds, the others wait for it.
mkdir -p "$cache"
exec 8>"$cache/.xdg-desktop-portal-wlr.lock"
flock 8
if [ -x "$out" ]; then echo "$out"; exit 0; fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=900 -qq)
src_list=/etc/apt/sources.list.d/msv-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get "${apt_opts[@]}" update >&2
fi
work=$(mktemp -d /tmp/msv-xdpw-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "portal-wlr: building xdg-desktop-portal-wlr $version with the shared-memory patch" >&2
apt-get "${apt_opts[@]}" build-dep -y "xdg-desktop-portal-wlr=$version" >&2
(cd "$work" && apt-get "${apt_opts[@]}" source "xdg-desktop-portal-wlr=$version" >&2)
srcdir=$(find "$work" -maxdepth 1 -type d -name 'xdg-desktop-portal-wlr-*' | head -n1)
patch -d "$srcdir" -p1 <"$patch" >&2
meson setup -Dman-pages=disabled -Dsystemd=disabled "$srcdir/build" "$srcdir" >&2
ninja -C "$srcdir/build" >&2
mkdir -p "$(dirname "$out")"
install -m 0755 "$srcdir/build/xdg-desktop-portal-wlr" "$out.tmp"
mv "$out.tmp" "$out"
echo "$out"
