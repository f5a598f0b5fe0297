#!/bin/bash
# Runs the README's examples: each ```sh scratch block in order, in one
# scratch folder, with the built quorv first on PATH, under set -e, and
# compares what it prints with the ```text output block after it, if any.
# A plain ```sh block that runs quorv (by name or by a path) fails, so
# that no example escapes.
#   readme_test.sh README BIN_DIR SOURCE_DIR
set -euo pipefail
readme=$1
bin=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run" "$scratch/said" "$scratch/want"

failed=0
blocks=0
kind=""
number=0
line_no=0
driver=$scratch/driver.sh
echo 'set -euo pipefail' > "$driver"
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  if [ -z "$kind" ]; then
    case $line in
      '```sh scratch')
        kind=scratch
        number=$((number + 1))
        blocks=$((blocks + 1))
        printf '{\n' >> "$driver"
        ;;
      '```text output') kind=output ;;
      '```sh' | '```bash' | '```console') kind=plain; start=$line_no ;;
      '```'*) kind=other ;;
    esac
    continue
  fi
  if [ "$line" = '```' ]; then
    if [ "$kind" = scratch ]; then
      printf '} > "%s/said/%d" 2>&1\n' "$scratch" "$number" >> "$driver"
    fi
    kind=""
    continue
  fi
  case $kind in
    scratch) printf '%s\n' "$line" >> "$driver" ;;
    output) printf '%s\n' "$line" >> "$scratch/want/$number" ;;
    plain)
      if printf '%s\n' "$line" | grep -qE '(^|[;&|( /]|\$\()quorv( |$)'; then
        echo "README line $line_no: a sh block from line $start runs quorv" \
          "but is not marked 'sh scratch'"
        failed=$((failed + 1))
      fi
      ;;
  esac
done < "$readme"

# The README's reader: the built quorv, English messages, no ulvex.cfg of
# this machine's above the scratch folder.
(
  cd "$scratch/run"
  export PATH="$bin:$PATH" QUORV_SOURCE="$source_dir" HOME="$scratch"
  export LANG=C QUORV_CEILING_DIRECTORIES="$scratch"
  export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  unset LANGUAGE LC_ALL LC_MESSAGES QUORV_CONFIG QUORV_ENCODING QUORV_JOBS
  bash "$driver"
) || {
  echo "the examples stopped with exit $?; what the last one printed:"
  last=$(ls "$scratch/said" | sort -n | tail -1)
  [ -n "$last" ] && sed 's/^/  | /' "$scratch/said/$last"
  exit 1
}
for want in "$scratch"/want/*; do
  [ -e "$want" ] || continue
  n=${want##*/}
  if ! diff -u "$want" "$scratch/said/$n" > "$scratch/diff"; then
    echo "example $n printed otherwise:"
    sed 's/^/  /' "$scratch/diff"
    failed=$((failed + 1))
  fi
done
[ "$blocks" -gt 0 ] || { echo "no example found"; exit 1; }
echo "$blocks examples run, $failed failed"
[ "$failed" = 0 ]
