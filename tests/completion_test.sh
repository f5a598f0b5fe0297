#!/bin/bash
# A shell's completion of quorv as a person meets it: the shell run
# interactively, with its completion system loaded, on a terminal of
# tmux's; keys typed, and then the line on the screen, or the very
# arguments the command receives (bytes a terminal cannot show included).
#   completion_test.sh bash|zsh|fish COMPLETIONS_DIR
set -u
shell=$1
completions=$(realpath "$2")
loader=/usr/share/bash-completion/bash_completion
if ! command -v tmux >/dev/null || ! command -v "$shell" >/dev/null ||
  { [ "$shell" = bash ] && [ ! -r "$loader" ]; }; then
  # ctest counts this as skipped (SKIP_RETURN_CODE).
  echo "skipped: needs tmux and $shell (bash: the bash-completion package)"
  exit 77
fi
scratch=$(mktemp -d)
socket="quorv-completion-$shell-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; sleep 0.2; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/sub" "$scratch/sjis" "$scratch/glob" "$scratch/home"
cd "$scratch/tree" || exit 1
touch A._ B._ notes.txt 'my menu._' 'x y.cfg' x.txt ulvex.cfg
touch "$scratch/glob/*._" "$scratch/glob/A._"
# 表._ in Shift JIS: its second byte is a backslash.
touch "$scratch/sjis/$(printf '\x95\x5c')._"
args=$scratch/args
# quorv stands in as a function that writes each word it gets, ended by a
# NUL byte, where the test reads them.
case $shell in
  bash)
    cat >"$scratch/home/rc" <<EOF
PS1='test\$ '
source $loader
source $completions/quorv.bash
quorv() { printf '%s\\0' "\$@" >$args; }
cd $scratch/tree
EOF
    command=(bash --noprofile --rcfile "$scratch/home/rc" -i)
    ;;
  zsh)
    cat >"$scratch/home/.zshrc" <<EOF
PS1='test\$ '
fpath=($completions \$fpath)
autoload -Uz compinit && compinit -u -d $scratch/home/.zcompdump
quorv() { printf '%s\\0' "\$@" >$args; }
cd $scratch/tree
EOF
    command=(env ZDOTDIR="$scratch/home" zsh -i)
    ;;
  fish)
    mkdir -p "$scratch/home/fish"
    cat >"$scratch/home/fish/config.fish" <<EOF
function fish_prompt; echo -n 'test\$ '; end
set -g fish_greeting
source $completions/quorv.fish
function quorv; printf '%s\\0' \$argv >$args; end
cd $scratch/tree
EOF
    command=(env XDG_CONFIG_HOME="$scratch/home" fish -i)
    ;;
esac
# The pane outlives the shell, to show how it ended.
tmux -L "$socket" -f /dev/null new-session -d -x 160 -y 40 \
  "env -i HOME=$scratch/home HISTFILE=/dev/null TERM=screen LANG=C.UTF-8 ${command[*]@Q}; echo \"[the shell ended: \$?]\"; sleep 600"

screen() { tmux -L "$socket" capture-pane -p -t 0; }
# Waits until `test` holds, for at most five seconds.
waits() {
  local i
  for i in $(seq 50); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
on_screen() { screen | grep -qF -- "$1"; }
waits on_screen 'test$' || { echo "$shell did not start:"; screen; exit 1; }

passed=0
failed=0
# zsh, interrupted while it lists completions, now and then crashes on the
# next one: it gets its line emptied by C-u instead, which waits its turn.
if [ "$shell" = zsh ]; then discard=C-u; else discard=C-c; fi
fresh_line() {
  tmux -L "$socket" send-keys -t 0 "$discard"
  sleep 0.2
  tmux -L "$socket" send-keys -t 0 clear Enter
  sleep 0.2
}
# shows WHAT WANT KEYS...: types the keys, then looks for WANT on screen.
shows() {
  local what=$1 want=$2
  shift 2
  tmux -L "$socket" send-keys -t 0 "$@"
  if waits on_screen "$want"; then
    passed=$((passed + 1))
  else
    echo "FAILED ($shell): $what: the screen does not show '$want':"
    screen | grep -v '^$' | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
  fresh_line
}
# gets WHAT WORDS KEYS...: types the keys, which run quorv, then compares
# the words it got with WORDS (separated by '|').
gets() {
  local what=$1 want
  want=$(printf '%s\0' "${2//|/$'\n'}" | tr '\n' '\0' | od -An -c)
  shift 2
  rm -f "$args"
  tmux -L "$socket" send-keys -t 0 "$@"
  if waits test -s "$args" && [ "$(od -An -c "$args")" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED ($shell): $what: got '$(od -An -c "$args" 2>/dev/null)'," \
      "want '$want'"
    screen | grep -v '^$' | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
  fresh_line
}

gets "a value after '='" '--encoding=utf-8' 'quorv --encoding=u' Tab Enter
gets "a value as the next word" '--encoding|auto' \
  'quorv --encoding a' Tab Enter
shows "the values after '='" 'cp932' 'quorv --encoding=' Tab Tab
tmux -L "$socket" send-keys -t 0 'cd sub' Enter
gets "a file after --config=" '--config=../ulvex.cfg' \
  'quorv --config=../u' Tab Enter
tmux -L "$socket" send-keys -t 0 'cd ..' Enter
gets "a file name with a space, after -c" '-c|x y.cfg' 'quorv -c x\ ' Tab Enter
gets "a menu with a space, whole" 'my menu._' 'quorv my' Tab Enter
shows "the short and long options" '--verbose' 'quorv -' Tab Tab
shows "the workers' option" '--jobs' 'quorv -' Tab Tab
gets "the conversion, then its menu" '--to-shift-jis|my menu._' \
  'quorv --to' Tab 'my' Tab Enter
if [ "$shell" != fish ]; then
  # fish takes a long option's value as the next word, and offers it so.
  shows "a long option with '='" 'test$ quorv --encoding=' 'quorv --en' Tab
  tmux -L "$socket" send-keys -t 0 "cd $scratch/glob" Enter
  gets "a file named *._, never expanded again" '*._' 'quorv \*' Tab Enter
  tmux -L "$socket" send-keys -t 0 "cd $scratch/sjis" Enter
  gets "Shift JIS bytes, as they are" "$(printf '\x95\x5c')._" \
    'quorv ' Tab Enter
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
