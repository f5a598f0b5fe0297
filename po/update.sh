#!/bin/bash
# Takes the messages the sources mark (tr, tr_noop, trn) into po/quorv.pot
# and merges them into po/ja.po; with --check, merges into a copy and
# leaves po/ja.po as it is. Either way exits 1 while any message is
# untranslated or fuzzy, or a translation's format does not match.
set -euo pipefail
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=tr --keyword=tr_noop \
  --keyword=trn:1,2 --add-comments=TRANSLATORS: --add-location=file \
  --sort-by-file --package-name=quorv --package-version=1.0.0 \
  --msgid-bugs-address=quorv@example.org -o po/quorv.pot src/*.cc src/*.h
catalogue=po/ja.po
if [ "${1:-}" = --check ]; then
  catalogue=$(mktemp --suffix=.po)
  trap 'rm -f "$catalogue"' EXIT
  msgmerge --quiet --add-location=file -o "$catalogue" po/ja.po po/quorv.pot
else
  msgmerge --quiet --update --backup=none --add-location=file po/ja.po po/quorv.pot
fi
stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$catalogue" 2>&1)
echo "po/ja.po: $stats"
if [[ "$stats" == *untranslated* || "$stats" == *fuzzy* ]]; then
  echo "po/ja.po: every message needs its translation;" \
    "msgattrib --untranslated --only-fuzzy po/ja.po shows which" >&2
  exit 1
fi
