#!/bin/bash
# Takes the messages the sources mark (tr, tr_noop, trn, the tr_host forms
# and tr_windows) into po/quorv.pot and merges them into po/ja.po; every
# message marked with a tr_host form also gets the context "windows", for
# the wording Windows' own texts use, and one marked tr_windows has that
# context alone. With --check, merges into a copy and
# leaves po/ja.po as it is. Either way exits 1 while any message is
# untranslated or fuzzy, or a translation's format does not match, or the
# Japanese breaks a rule of the glossary at the head of po/ja.po (see
# lint below), in po/ja.po, doc/quorv.ja.1 or doc/README-windows.ja.txt.
#
# po/update.sh --lint FILE... applies those rules alone to FILE...: a
# catalogue (*.po), a manual page (*.1) or a Windows text (*.txt).
# po/update.sh --merge OLD.po NEW.pot OUT.po merges as an update does.
set -euo pipefail
called_from=$PWD
cd "$(dirname "$0")/.."

# The rules of Japanese as a native writes it, on each sentence: in a
# catalogue on each translation whole (its lines joined), elsewhere on each
# line. A Japanese character is a kana, a kanji, or Japanese punctuation.
lint() {
  perl -CSD -Mutf8 -e '
    my $j = qr/[\x{3000}-\x{30FF}\x{3400}-\x{4DBF}\x{4E00}-\x{9FFF}\x{F900}-\x{FAFF}\x{FF01}-\x{FF9F}]/;
    my $bad = 0;
    sub complain { my ($where, $why, $text) = @_;
      print STDERR "$where: $why: $text\n"; $bad = 1; }
    sub check { my ($where, $text, $host) = @_;
      complain($where, "a space between two Japanese characters", $text)
        if $text =~ /$j[ \t]+$j/;
      complain($where, "an ASCII colon or comma between two Japanese characters", $text)
        if $text =~ /$j[ \t]*[:,][ \t]*$j/;
      complain($where, "フォルダー and ユーザー end in ー", $text)
        if $text =~ /フォルダ(?!ー)|ユーザ(?!ー)/;
      complain($where, "ディレクトリ ends without ー", $text)
        if $text =~ /ディレクトリー/;
      complain($where, "the glossary says ラベルファイル, メニューファイル, 設定ファイル", $text)
        if $text =~ /(ラベル|メニュー|設定)[・ ]ファイル|コンフィグ|構成ファイル/;
      complain($where, "ディレクトリ and フォルダー in one text", $text)
        if $text =~ /ディレクトリ/ && $text =~ /フォルダー/;
      complain($where, "Windows says フォルダー", $text)
        if $host eq "windows" && $text =~ /ディレクトリ/;
      complain($where, "Linux says ディレクトリ", $text)
        if $host eq "linux" && $text =~ /フォルダー/;
      complain($where, "no 。 before a closing parenthesis", $text)
        if $text =~ /。[)）]/;
      complain($where, "the glossary says 報告 and 項目", $text)
        if $text =~ /レポート|エントリー/;
      complain($where, "Windows says 終了コード and コンソール", $text)
        if $host eq "windows" && $text =~ /終了ステータス|端末/;
      complain($where, "Windows has no FUSE", $text)
        if $host eq "windows" && $text =~ /FUSE/;
    }
    for my $file (@ARGV) {
      open(my $in, "<", $file) or die "$file: $!\n";
      my @lines = <$in>;
      if ($file =~ /\.po$/) {
        my ($context, $field, $text, $start) = ("", "", "", 0);
        my $flush = sub {
          check("$file:$start", $text, $context eq "windows" ? "windows" : "")
            if $field eq "msgstr" && $text ne "";
          ($field, $text) = ("", "");
        };
        for my $n (0 .. $#lines) {
          my $line = $lines[$n];
          if ($line =~ /^msgctxt "(.*)"$/) { $flush->(); $context = $1; }
          elsif ($line =~ /^(msgid|msgid_plural) /) {
            $flush->() if $field eq "msgstr";
            $context = "" if $1 eq "msgid" && $lines[$n - 1] !~ /^msgctxt /;
            $field = $1;
          }
          elsif ($line =~ /^msgstr(\[\d+\])? "(.*)"$/) {
            $flush->(); ($field, $text, $start) = ("msgstr", $2, $n + 1);
          }
          elsif ($line =~ /^"(.*)"$/) { $text .= $1 if $field eq "msgstr"; }
          else { $flush->(); $context = "" if $line =~ /^$/; }
        }
        $flush->();
      } else {
        my $host = $file =~ /\.(1|md)$/ ? "linux" : "windows";
        for my $n (0 .. $#lines) {
          chomp(my $line = $lines[$n]);
          check("$file:" . ($n + 1), $line, $host);
        }
      }
    }
    exit $bad;
  ' "$@"
}

# merge OLD.po NEW.pot OUT.po: OLD's translations for NEW's messages. Each
# context is merged on its own, so that a Windows form whose English
# changed is filled (fuzzy) from its old Windows form, never from the
# Linux one beside it; a last exact pass puts them in NEW's order.
merge() {
  local work
  work=$(mktemp -d)
  # A template names no character set, which msggrep will not read.
  sed 's/charset=CHARSET/charset=UTF-8/' "$2" >"$work/new.pot"
  for half in linux windows; do
    local invert=()
    [ "$half" = linux ] && invert=(--invert-match)
    msggrep "${invert[@]}" --msgctxt --regexp='^windows$' -o "$work/old-$half.po" "$1"
    msggrep "${invert[@]}" --msgctxt --regexp='^windows$' -o "$work/new-$half.pot" "$work/new.pot"
    msgmerge --quiet --add-location=file -o "$work/$half.po" \
      "$work/old-$half.po" "$work/new-$half.pot"
  done
  msgcat --use-first --add-location=file -o "$work/both.po" \
    "$work/linux.po" "$work/windows.po"
  msgmerge --quiet --no-fuzzy-matching --add-location=file -o "$3" \
    "$work/both.po" "$2"
  rm -rf "$work"
}

case "${1:-}" in
  --lint)
    shift
    lint "$@"
    exit
    ;;
  --merge)
    cd "$called_from"
    merge "$2" "$3" "$4"
    exit
    ;;
esac

keywords=(--keyword=tr --keyword=tr_noop --keyword=trn:1,2
          --keyword=tr_host --keyword=tr_host_noop --keyword=trn_host:1,2)
options=(--language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS:
         --add-location=file --sort-by-file --package-name=quorv
         --package-version=1.0.0 --msgid-bugs-address=quorv@example.org)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
xgettext "${options[@]}" "${keywords[@]}" -o "$scratch/all.pot" src/*.cc src/*.h
# The messages marked tr_host once more, in the context "windows", and
# those marked tr_windows there alone.
xgettext "${options[@]}" --keyword= --keyword=tr_host --keyword=tr_host_noop \
  --keyword=trn_host:1,2 --keyword=tr_windows -o "$scratch/host.pot" \
  src/*.cc src/*.h
awk '/^msgid / && ++seen > 1 { print "msgctxt \"windows\"" } { print }' \
  "$scratch/host.pot" >"$scratch/windows.pot"
msgcat --use-first --add-location=file --sort-by-file -o po/quorv.pot \
  "$scratch/all.pot" "$scratch/windows.pot"

catalogue=$scratch/ja.po
merge po/ja.po po/quorv.pot "$catalogue"
# An update that changes nothing but the template's date leaves the file.
if [ "${1:-}" != --check ] &&
  ! cmp -s <(grep -v '^"POT-Creation-Date:' po/ja.po) \
    <(grep -v '^"POT-Creation-Date:' "$catalogue"); then
  cp "$catalogue" po/ja.po
  catalogue=po/ja.po
fi
stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$catalogue" 2>&1)
echo "po/ja.po: $stats"
if [[ "$stats" == *untranslated* || "$stats" == *fuzzy* ]]; then
  echo "po/ja.po: every message needs its translation;" \
    "msgattrib --untranslated --only-fuzzy po/ja.po shows which" >&2
  exit 1
fi
lint "$catalogue" doc/quorv.ja.1 doc/README-windows.ja.txt README.ja.md
