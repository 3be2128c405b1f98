#!/bin/sh
# The manual page against the tool: every option of every command's --help
# appears in the page, no option the page names is unknown to the tool, and
# its heading names the tool's version.
# With groff at hand, the page must also format without a warning.
# usage: man_matches_help.sh OTPTOOL PAGE
set -eu
tool=$1
page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
options() {  # the options a --help lists
  "$tool" "$@" --help | sed -n '/^Options:/,/^$/p' |
    grep -oE '^ +(-[A-Za-z0-9],)?--[A-Za-z0-9-]+' | tr ',' '\n' | tr -d ' ' | grep .
}
: > "$tmp/help"
options >> "$tmp/help"
# The commands, as the tool's --help lists them (a name alone on its line).
commands=$("$tool" --help | sed -n '/^Subcommands:/,$p' | grep -E '^[a-z]+$')
[ -n "$commands" ] || { echo "FAIL: no command in --help"; exit 1; }
for command in $commands; do
  options "$command" | sed "s/^/$command /" >> "$tmp/by_command"
  options "$command" >> "$tmp/help"
done
sort -u "$tmp/help" -o "$tmp/help"
# The page's options: roff's \- is a dash; a hyphenated word is no option.
sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page" | grep -v '^\.\\"' |
  grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[^-]*//' | sort -u > "$tmp/page"
fail=0
while read -r command option; do
  grep -qx -- "$option" "$tmp/page" || { echo "FAIL: $command $option is not in the page"; fail=1; }
done < "$tmp/by_command"
while read -r option; do
  grep -qx -- "$option" "$tmp/help" || { echo "FAIL: the page names $option, which no --help has"; fail=1; }
done < "$tmp/page"
version=$("$tool" --version | head -1)
grep -q "^\.TH OTPTOOL 1 .*\"$version\"" "$page" ||
  { echo "FAIL: the page's heading does not name $version"; fail=1; }
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [ -z "$warnings" ] || { echo "FAIL: groff: $warnings"; fail=1; }
fi
[ $fail -eq 0 ] && echo "ok: $(wc -l < "$tmp/help") options, each in the page; the page names no other"
exit $fail
