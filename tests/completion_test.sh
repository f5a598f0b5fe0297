#!/bin/bash
# The bash completion as a person meets it: an interactive bash with
# bash-completion loaded, on a terminal of tmux's, keys typed, and then
# the line on the screen and the words the command receives.
set -u
completion=$(realpath "$1")
loader=/usr/share/bash-completion/bash_completion
if ! command -v tmux >/dev/null || [ ! -r "$loader" ]; then
  # ctest counts this as skipped (SKIP_RETURN_CODE).
  echo "skipped: needs tmux and the bash-completion package"
  exit 77
fi
scratch=$(mktemp -d)
socket="quorv-completion-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/sub" "$scratch/sjis" "$scratch/glob"
cd "$scratch/tree" || exit 1
touch A._ B._ notes.txt 'my menu._' 'x y.cfg' x.txt ulvex.cfg
touch "$scratch/glob/*._" "$scratch/glob/A._"
# 表._ in Shift JIS: its second byte is a backslash.
touch "$scratch/sjis/$(printf '\x95\x5c')._"
# Each completed line is run: quorv stands in as a function that prints
# each word it gets, quoted so that no byte is lost on the screen.
cat >"$scratch/rc" <<EOF
PS1='test\$ '
source $loader
source $completion
quorv() { printf 'got:'; printf ' %q' "\$@"; printf '\n'; }
cd $scratch/tree
EOF
tmux -L "$socket" -f /dev/null new-session -d -x 160 -y 40 \
  "env -i HOME=$scratch HISTFILE=/dev/null TERM=screen LANG=C.UTF-8 bash --noprofile --rcfile $scratch/rc -i"

screen() { tmux -L "$socket" capture-pane -p -t 0; }
# Waits until the screen holds `want`, for at most five seconds.
shows() {
  local i
  for i in $(seq 50); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
shows "test$" || { echo "bash did not start:"; screen; exit 1; }

passed=0
failed=0
check() {
  if shows "$2"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1: the screen does not show '$2':"
    screen | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
  tmux -L "$socket" send-keys -t 0 C-c
  tmux -L "$socket" send-keys -t 0 clear Enter
  sleep 0.2
}
# Types `keys` (tmux key names), then checks the screen for `want`.
type_keys() {
  local what=$1 want=$2
  shift 2
  tmux -L "$socket" send-keys -t 0 "$@"
  check "$what" "$want"
}

type_keys "a long option with '='" 'test$ quorv --encoding=' 'quorv --en' Tab
type_keys "the values after '='" 'cp932' 'quorv --encoding=' Tab Tab
type_keys "a value after '='" 'got: --encoding=utf-8' \
  'quorv --encoding=u' Tab Enter
type_keys "a value as the next word" 'got: --encoding auto' \
  'quorv --encoding a' Tab Enter
type_keys "a file after --config=" 'got: --config=../ulvex.cfg' \
  'cd sub' Enter 'quorv --config=../u' Tab Enter 'cd ..' Enter
type_keys "a short option" 'got: -q' 'quorv -q' Tab Enter
type_keys "the short options offered" '--verbose' 'quorv -' Tab Tab
type_keys "a file name with a space, for -c" "got: -c x\\ y.cfg" \
  'quorv -c x\ ' Tab Enter
type_keys "a menu with a space, whole" "got: my\\ menu._" 'quorv my' Tab Enter
type_keys "a file named *._, never expanded again" "got: \\*._" \
  "cd $scratch/glob" Enter 'quorv \*' Tab Enter
type_keys "Shift JIS bytes, as they are" "got: \$'\\225\\\\._'" \
  "cd $scratch/sjis" Enter 'quorv ' Tab Enter

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
