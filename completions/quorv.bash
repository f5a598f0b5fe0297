# bash completion for quorv: options, --encoding values, files for -c, and
# menu files (*._) for the operands, --to-shift-jis's too. Needs the bash-completion package,
# which loads it and gives it its helpers.

_quorv() {
  local cur prev words cword split
  # -s: "--encoding=u" is the option and its value, as bash never hands
  # them over as one word.
  _init_completion -s || return
  local encodings="auto cp932 utf-8 EUC-JP ISO-8859-1"
  case $prev in
    -c | --config)
      _filedir
      return
      ;;
    -j | --jobs)
      return  # A number of workers: nothing to offer.
      ;;
    --encoding)
      mapfile -t COMPREPLY < <(compgen -W "$encodings" -- "$cur")
      return
      ;;
  esac
  # The value of an option that takes none after '=': nothing to offer.
  $split && return
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-n --dry-run --check -q --quiet
      -v --verbose --prune -j --jobs= -c --config= --encoding= --to-shift-jis
      -h --help --version" \
      -- "$cur")
    # An option that takes its value after '=' goes on without a space.
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace
    return
  fi
  # Menu files and folders, each name whole and quoted as the shell needs
  # it: never split at a space, nor expanded again (a file named *._).
  _filedir '_'
}
complete -F _quorv quorv
