#!/usr/bin/env bash
# cpack -G DEB makes a package that dpkg accepts, whose files sit under /usr
# and work when unpacked into a scratch root.
#
#   debian_package.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
binary_dir=$1
source_dir=$2
source "$(dirname "$0")/installed.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$binary_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/out/*.deb)
[[ ${#packages[@]} == 1 && -f ${packages[0]} ]] || fail "cpack made ${packages[*]}"
deb=${packages[0]}

# The control file parses, and the dependencies were read from the binaries.
depends=$(dpkg-deb --field "$deb" Depends) || fail "dpkg-deb cannot read $deb"
[[ $depends == *libc6* ]] || fail "the package depends on '$depends'"

dpkg -x "$deb" "$work/root" || fail "dpkg -x failed"
check_installed "$work/root" usr/bin usr/share/man "$source_dir/samples"
