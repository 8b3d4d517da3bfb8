#!/usr/bin/env bash
# The Debian package on this computer, as a user takes it: installed with
# apt-get, desk run, a machine made and the product installed on it from the
# packaged disk1, then the package purged. The set of installed packages must
# be the same afterwards; a failure purges the package too. Needs root.
# Usage: scripts/package-test.sh [BUILD_FOLDER]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ "$(id -u)" -ne 0 ]; then
    echo "package test skipped: it installs a package, which needs root" >&2
    exit 0
fi
if dpkg-query -W -f='${Status}' kestrand 2>/dev/null | grep -q "install ok installed"; then
    echo "package test: kestrand is installed already; purge it first" >&2
    exit 1
fi

work=$(mktemp -d)
installed_packages() { dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' | sort; }
cleanup() {
    local status=$?
    trap - EXIT
    if [ -n "${machine:-}" ] && [ -x "$machine/c/Program Files/Pemvo/Kestrand/remove.exe" ]; then
        KESTRAND_MACHINE=$machine "$machine/c/Program Files/Pemvo/Kestrand/remove.exe" -s \
            </dev/null >/dev/null 2>&1 || true
    fi
    if [ $status -ne 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrand >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

echo "== package test"
cpack -G DEB --config "$PWD/$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$(echo "$work"/kestrand_*.deb)
[ -f "$deb" ] || { echo "no package made in $work" >&2; exit 1; }
installed_packages >"$work/before"

export DEBIAN_FRONTEND=noninteractive
# The maintainer scripts apply the uinput rule at once; where udev or kernel
# modules are missing (this container) they say so and the install succeeds.
for script in postinst postrm; do
    dpkg-deb --info "$deb" "$script" >/dev/null ||
        { echo "the package has no $script" >&2; exit 1; }
done
apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
[ "$(dpkg-query -W -f='${Status}' kestrand)" = "install ok installed" ] ||
    { cat "$work/install.log" >&2; echo "kestrand is not configured" >&2; exit 1; }
grep '^kestrand:' "$work/install.log" || true
desk --version
desk help >/dev/null

machine=$work/machine
export KESTRAND_MACHINE=$machine
desk machine create --serial pty >/dev/null
# The controller it starts keeps running until remove.exe closes it: its
# output goes to a file, not to this script's pipe.
/usr/lib/kestrand/disk1/setup.exe /s </dev/null >"$work/setup.log" 2>&1 ||
    { cat "$work/setup.log" >&2; exit 1; }
installed="$machine/c/Program Files/Pemvo/Kestrand"
for f in setup.exe kestrand.exe remove.exe proj.txt; do
    [ -f "$installed/$f" ] || { echo "setup.exe did not install $f" >&2; exit 1; }
done
desk reg get 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' DisplayName
"$installed/remove.exe" -s </dev/null >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; exit 1; }
[ ! -e "$installed" ] || { echo "remove.exe left $installed" >&2; exit 1; }
unset machine

apt-get purge -y -qq kestrand >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; exit 1; }
! dpkg-query -W -f='${Status}' kestrand 2>/dev/null | grep -q installed ||
    { echo "kestrand is still installed after the purge" >&2; exit 1; }
installed_packages >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
    echo "the installed packages changed" >&2
    exit 1
fi
echo "package installed, used and purged; installed packages unchanged"
