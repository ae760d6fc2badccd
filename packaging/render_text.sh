#!/bin/sh
# Writes a text file for the Windows zip, with CR LF line ends:
#   render_text.sh copy IN OUT      the text as it is
#   render_text.sh manual IN OUT    a man page rendered as plain text
set -eu
# The pages are UTF-8 whatever the build's locale; col must read them as such.
export LC_ALL=C.UTF-8
case $1 in
copy) cat "$2" ;;
manual) groff -K utf-8 -t -man -Tutf8 -P-cbou "$2" 2>/dev/null | col -bx | cat -s ;;
*) echo "render_text.sh: copy or manual, not $1" >&2; exit 2 ;;
esac | sed 's/\r*$/\r/' >"$3"
