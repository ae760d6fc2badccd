#!/bin/sh
# Writes a text file for the Windows zip, with CR LF line ends:
#   render_text.sh copy IN OUT      the text as it is
#   render_text.sh manual IN OUT    a man page rendered as plain UTF-8 text, 80 columns at most
# A page that does not render, or renders with a warning, fails the build and leaves no OUT.
set -eu
# The pages are UTF-8 whatever the build's locale.
export LC_ALL=C.UTF-8
tmp=$3.tmp
trap 'rm -f "$tmp" "$tmp.err"' EXIT
case $1 in
copy) cat "$2" >"$tmp" ;;
manual)
    # -mja sets Japanese line breaking and counts each character two columns wide;
    # -P-cbou: plain characters, no overstriking for bold or underline, so no col(1) is needed
    # (col -x would turn the full-width space of the header example into ASCII spaces).
    command -v groff >/dev/null || { echo "render_text.sh: groff is missing (groff-base)" >&2; exit 1; }
    # Neither hyphenated nor justified, and one space after a full stop: a word split by a
    # hyphen, or two words set apart by padding, is not found by Notepad's search. -rHY=0
    # holds against the macros that set hyphenation again at each paragraph; .na and .ss
    # come after .TH, which sets the adjustment.
    sed '/^\.TH /a .na\n.ss 12 0' "$2" |
        groff -K utf-8 -t -mja -man -Tutf8 -P-cbou -ww -rHY=0 >"$tmp" 2>"$tmp.err" ||
        { cat "$tmp.err" >&2; echo "render_text.sh: $2 did not render" >&2; exit 1; }
    if [ -s "$tmp.err" ]; then
        cat "$tmp.err" >&2
        echo "render_text.sh: $2 renders with warnings" >&2
        exit 1
    fi
    cat -s "$tmp" >"$tmp.err" && mv "$tmp.err" "$tmp"
    ;;
*) echo "render_text.sh: copy or manual, not $1" >&2; exit 2 ;;
esac
[ -s "$tmp" ] || { echo "render_text.sh: $2 gave no text" >&2; exit 1; }
# A text with anything beyond ASCII (the Japanese ones, and the English manual's messages)
# begins with a UTF-8 byte order mark: Notepad before Windows 10 1903 reads a file without one
# in the ANSI code page.
if LC_ALL=C grep -q "$(printf '[\200-\377]')" "$tmp"; then
    printf '\357\273\277' >"$tmp.err"
else
    : >"$tmp.err"
fi
sed 's/\r*$/\r/' "$tmp" >>"$tmp.err" && mv "$tmp.err" "$3"
