# bash completion for otptool: its commands, each command's options and file
# names. The commands and options are read from the tool's own --help, so
# they are always those of the otptool being completed.
_otptool() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local tool=${COMP_WORDS[0]}
  local commands
  commands=$("$tool" --help 2>/dev/null |
    awk '/^Subcommands:/ { on = 1; next } /^[A-Z][a-z ]*:$/ { on = 0 } on && /^[a-z]+$/')
  # The command: the first word after the tool that is one (none: check).
  local cmd="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case " $(echo $commands) " in
      *" ${COMP_WORDS[i]} "*) cmd=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [[ $cur == -* ]]; then
    local opts
    opts=$("$tool" ${cmd:-check} --help 2>/dev/null |
      grep -oE '^ +(-[A-Za-z0-9],)?--[A-Za-z0-9-]+' | tr ',' ' ')
    [[ -z $cmd ]] && opts="$opts --version"
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  COMPREPLY=()
  if [[ -z $cmd && $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  fi
  # Paths: images, directories, limits files, outputs.
  compopt -o filenames 2>/dev/null
  COMPREPLY+=($(compgen -f -- "$cur"))
}
complete -F _otptool otptool
