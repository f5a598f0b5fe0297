#!/bin/bash
# The bash completion, loaded as bash-completion would load it: what --en,
# --encoding=u, -c and a pattern complete to.
set -u
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch A._ B._ notes.txt
# shellcheck source=/dev/null
source "$completion"
failed=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorv
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "quorv ${*:2}: got '$got', want '$want'"
    failed=$((failed + 1))
  fi
}
expect '--encoding= ' quorv --en
expect 'utf-8 ' quorv --encoding=u
expect 'auto ' quorv --encoding a
expect 'A._ B._ notes.txt ' quorv -c ''
expect 'A._ B._ ' quorv ''
expect '--check ' quorv --ch
if [ "$failed" = 0 ]; then echo "6 passed, 0 failed"; else echo "$((6 - failed)) passed, $failed failed"; fi
[ "$failed" = 0 ]
