#!/bin/bash
# Takes the messages the sources mark (tr, tr_noop, trn) into po/quorv.pot,
# merges them into po/ja.po, and checks it: exits 1 while any message is
# untranslated or fuzzy, or a translation's format does not match.
set -euo pipefail
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=tr --keyword=tr_noop \
  --keyword=trn:1,2 --add-comments=TRANSLATORS: --add-location=file \
  --sort-by-file --package-name=quorv --package-version=1.0.0 \
  --msgid-bugs-address=quorv@example.org -o po/quorv.pot src/*.cc src/*.h
msgmerge --quiet --update --backup=none --add-location=file po/ja.po po/quorv.pot
stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null po/ja.po 2>&1)
echo "po/ja.po: $stats"
if [[ "$stats" == *untranslated* || "$stats" == *fuzzy* ]]; then
  echo "po/ja.po: every message needs its translation (see msgattrib --untranslated --only-fuzzy)" >&2
  exit 1
fi
