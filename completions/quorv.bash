# bash completion for quorv: options, --encoding values, files for -c, and
# menu files (*._) for the pattern.

_quorv() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local encodings="auto cp932 utf-8 EUC-JP ISO-8859-1"
  case $prev in
    -c|--config)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --encoding)
      COMPREPLY=($(compgen -W "$encodings" -- "$cur"))
      return
      ;;
  esac
  case $cur in
    --encoding=*)
      COMPREPLY=($(compgen -W "$encodings" -- "${cur#--encoding=}"))
      return
      ;;
    --config=*)
      COMPREPLY=($(compgen -f -- "${cur#--config=}"))
      return
      ;;
    -*)
      COMPREPLY=($(compgen -W "-n --dry-run --check -q --quiet -v --verbose
        --prune -c --config= --encoding= -h --help --version" -- "$cur"))
      # An option that takes its value after '=' goes on without a space.
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
  esac
  COMPREPLY=($(compgen -G "${cur}*._"))
}
complete -o filenames -o bashdefault -F _quorv quorv
