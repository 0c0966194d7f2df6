# Shared by the installation tests: checks that an installed tree holds the
# programs and the manual page, and that they work from there alone.
#
#   check_installed ROOT BINDIR MANDIR SAMPLES
#
# ROOT is the directory the files were installed into; BINDIR and MANDIR are
# relative to it; SAMPLES is the source tree's samples/ folder, whose two
# descriptions the installed areabuild turns into a *.MSG area and a Squish
# base. Sourced by the test scripts; fail ends the test.

# A user's default options and colours would change what the program prints.
unset MOORSIFT_OPTIONS MOORSIFT_COLORS

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# What the two sample areas give for "-n -h 'V32\|free chain'".
expected_search='Message #5 (402 bytes):
Message #4 (425 bytes):
18:flags: several systems still list V32 although they answer at 2400 only.
Message #3 (462 bytes):
Message #2 (429 bytes):
Message #1 (432 bytes):
Message #4 (332 bytes):
Message #3 (462 bytes):
Message #2 (573 bytes):
29:frame on a free chain inside the Squish file, and the next message that
Message #1 (469 bytes):'

check_installed() {
    local root=$1 bindir=$2 mandir=$3 samples=$4
    local files expected_files
    files=$(cd "$root" && find . -type f | LC_ALL=C sort)
    expected_files="./$bindir/areabuild
./$bindir/moorsift
./$mandir/man1/moorsift.1"
    [[ $files == "$expected_files" ]] || fail "installed files are
$files
expected
$expected_files"

    # The installed area builder and program, on areas of both kinds made
    # afresh here.
    local scratch out status=0
    scratch=$(mktemp -d)
    "$root/$bindir/areabuild" "$samples/sysop_echo.area" "$scratch/sysop_echo" &&
        "$root/$bindir/areabuild" "$samples/tosser_echo.squish.area" "\$$scratch/tosser_echo" ||
        fail "areabuild failed"
    out=$("$root/$bindir/moorsift" -n -h 'V32\|free chain' "$scratch/sysop_echo" \
        "\$$scratch/tosser_echo" 2>/dev/null) || status=$?
    rm -rf "$scratch"
    [[ $status == 0 ]] || fail "moorsift exited with $status"
    [[ $out == "$expected_search" ]] || fail "moorsift printed
$out"

    # The installed page renders without a warning, as man(1) shows it.
    local page
    page=$(groff -man -Tascii -P-cbou -ww "$root/$mandir/man1/moorsift.1" 2>&1 >/dev/null)
    [[ -z $page ]] || fail "groff warns about the installed page: $page"
    page=$(groff -man -Tascii -P-cbou "$root/$mandir/man1/moorsift.1" | tr -s ' ')
    [[ $page == *"moorsift - search FidoNet message areas"* ]] ||
        fail "the installed page has no NAME line"
}
