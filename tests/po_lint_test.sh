#!/bin/bash
# The rules po/update.sh holds the Japanese to, fed lines that break them
# and lines that keep them: each bad one must be refused, naming its rule.
set -u
update=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
# expect STATUS RULE FILE: what --lint says of FILE.
expect() {
  local want=$1 rule=$2 file=$3 said status
  said=$(bash "$update" --lint "$file" 2>&1)
  status=$?
  if [ "$status" -eq "$want" ] && { [ -z "$rule" ] || [[ $said == *"$rule"* ]]; }; then
    passed=$((passed + 1))
  else
    echo "FAILED: $(basename "$file") gave $status, wanted $want ($rule): $said"
    failed=$((failed + 1))
  fi
}
po() { printf 'msgid ""\nmsgstr ""\n\n%s\n' "$2" >"$scratch/$1.po"; echo "$scratch/$1.po"; }
expect 1 "a space between two Japanese" "$(po space 'msgid "x"
msgstr "カレントディレクトリ には"')"
# A translation is one text, however its lines are cut.
expect 1 "a space between two Japanese" "$(po wrapped 'msgid "x"
msgstr ""
"カレントディレクトリ "
"には"')"
expect 1 "an ASCII colon or comma" "$(po colon 'msgid "x"
msgstr "ラベルになります: 代わりに"')"
expect 1 "an ASCII colon or comma" "$(po comma 'msgid "x"
msgstr "ラベル,メニュー"')"
expect 1 "フォルダー and ユーザー" "$(po folder 'msgid "x"
msgstr "ほかのユーザが"')"
expect 1 "in one text" "$(po mixed 'msgid "x"
msgstr "ディレクトリとフォルダー"')"
expect 1 "Windows says フォルダー" "$(po windows 'msgctxt "windows"
msgid "x"
msgstr "カレントディレクトリ"')"
expect 1 "the glossary says" "$(po term 'msgid "x"
msgstr "ラベル・ファイルを作ります"')"
expect 1 "no 。 before a closing parenthesis" "$(po stop 'msgid "x"
msgstr "書き込めません (パスが見つかりません。)"')"
expect 1 "the glossary says 報告 and 項目" "$(po report 'msgid "x"
msgstr "各レポート行"')"
expect 1 "the glossary says 報告 and 項目" "$(po entry 'msgid "x"
msgstr "エントリーの順に"')"
expect 1 "Windows says 終了コード and コンソール" "$(po exit 'msgctxt "windows"
msgid "x"
msgstr "終了ステータスは 0"')"
expect 1 "Windows says 終了コード and コンソール" "$(po console 'msgctxt "windows"
msgid "x"
msgstr "端末では変換する"')"
expect 1 "Windows has no FUSE" "$(po fuse 'msgctxt "windows"
msgid "x"
msgstr "ネットワークや FUSE では 16"')"
# Linux says 終了ステータス and 端末, and has FUSE; a full stop ends a
# sentence, and a parenthesis may follow one.
expect 0 "" "$(po linux 'msgid "x"
msgstr "終了ステータスは 0。端末では変換します。(FUSE でも 16)"')"
# Spaces between Japanese and ASCII words, and around names, are right.
expect 0 "" "$(po good 'msgid "x"
msgstr "quorv: %1$s に合うシフト JIS のメニューファイルがありません。"

msgctxt "windows"
msgid "x"
msgstr "カレントフォルダー"')"
printf '.B quorv\nは、カレントディレクトリ にあります。\n' >"$scratch/page.1"
expect 1 "a space between two Japanese" "$scratch/page.1"
printf 'カレントフォルダーのメニューファイル\n' >"$scratch/folder.1"
expect 1 "Linux says ディレクトリ" "$scratch/folder.1"
printf 'ラベルディレクトリ (既定はカレントフォルダー)\n' >"$scratch/readme.txt"
expect 1 "Windows says フォルダー" "$scratch/readme.txt"
printf 'ラベルフォルダー (既定はカレントフォルダー)。存在している必要があります\n' \
  >"$scratch/fine.txt"
expect 0 "" "$scratch/fine.txt"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
