#!/usr/bin/env bash
# cmake --install into a scratch prefix: the programs and the manual page
# land under bin/ and share/man/, and work from there.
#
#   install_tree.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
binary_dir=$1
source_dir=$2
source "$(dirname "$0")/installed.sh"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$binary_dir" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
check_installed "$prefix" bin share/man "$source_dir/samples"
