#!/bin/bash
# otptool's bash completion, loaded in bash as a user's shell loads it:
# "otptool ch" completes the command, "otptool check --l" its options (read
# from the tool's own --help), and a path completes to files.
# usage: completion_test.sh OTPTOOL COMPLETION_SCRIPT
set -u
tool=$1
source "$2"
fail=0
complete_line() {  # complete_line WORD... : COMPREPLY for the last word
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _otptool
  echo "${COMPREPLY[*]}"
}
expect() {  # expect WHAT GOT WANT...
  local what=$1 got=$2
  shift 2
  for want in "$@"; do
    case " $got " in
      *" $want "*) ;;
      *) echo "FAIL: $what: '$want' not in '$got'"; fail=1 ;;
    esac
  done
}
expect "otptool ch" "$(complete_line ch)" check
expect "otptool check --l" "$(complete_line check --l)" --limits --log
expect "otptool report --" "$(complete_line report --)" --output --limits --jobs
expect "otptool --v" "$(complete_line --v)" --version
got=$(complete_line check --l)
case " $got " in *" --output "*) echo "FAIL: check has no --output: $got"; fail=1 ;; esac
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/dump_a.bin" "$dir/dump_b.bin"
expect "otptool check DIR/du" "$(complete_line check "$dir/du")" "$dir/dump_a.bin" "$dir/dump_b.bin"
[ $fail -eq 0 ] && echo "ok: otptool ch, otptool check --l, options and paths complete"
exit $fail
