#!/bin/bash
# po/update.sh merges a changed English text into the catalogue: each
# form is filled (fuzzy) from its own old form, the Windows one from the
# Windows one, never from the Linux one beside it.
set -u
update=$(realpath "$1")
command -v msgmerge >/dev/null && command -v msggrep >/dev/null || {
  echo "gettext's tools are not installed"
  exit 77
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cat >old.po <<'PO'
msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "Unchanged"
msgstr "変更なし"

msgid "The label directory %1$s is missing"
msgstr "ラベルディレクトリ %1$s がありません"

msgctxt "windows"
msgid "The label directory %1$s is missing"
msgstr "ラベルフォルダー %1$s がありません"
PO
cat >new.pot <<'PO'
msgid ""
msgstr "Content-Type: text/plain; charset=CHARSET\n"

msgid "Unchanged"
msgstr ""

msgid "The label directory %1$s is missing here"
msgstr ""

msgctxt "windows"
msgid "The label directory %1$s is missing here"
msgstr ""
PO
bash "$update" --merge old.po new.pot new.po || exit 1
# The translation of each entry, as "context|msgid|msgstr|flags".
said=$(awk '
  /^#, / { flags = substr($0, 4) }
  /^msgctxt / { context = $2 }
  /^msgid / { id = substr($0, 7) }
  /^msgstr / { if (id != "\"\"") print context "|" id "|" substr($0, 8) "|" flags
               context = ""; flags = "" }' new.po)
want='|"Unchanged"|"変更なし"|
|"The label directory %1$s is missing here"|"ラベルディレクトリ %1$s がありません"|fuzzy
"windows"|"The label directory %1$s is missing here"|"ラベルフォルダー %1$s がありません"|fuzzy'
if [ "$said" != "$want" ]; then
  printf 'FAILED: the merge gave\n%s\nwanted\n%s\n' "$said" "$want"
  exit 1
fi
echo "passed"
