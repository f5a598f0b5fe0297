# Writes OUTPUT, the C++ table of the translations in PO (a catalogue in
# gettext's format), for src/catalog.h. Run as `cmake -P`, so that every
# build, the MinGW cross-build too, needs nothing but CMake. Fuzzy and
# untranslated messages are left out, as msgfmt leaves them out.
#
# CMake's lists split at ';' (and keep it inside '[' ']'): those characters,
# and '\', are held as control bytes while the file is taken apart.
cmake_minimum_required(VERSION 3.20)
file(READ "${PO}" content)
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(ASCII 4 backslash)
string(REPLACE "\\" "${backslash}" content "${content}")
string(REPLACE ";" "${semicolon}" content "${content}")
string(REPLACE "[" "${open_bracket}" content "${content}")
string(REPLACE "]" "${close_bracket}" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
list(APPEND lines "")

set(table "")
set(count 0)
set(msgid "")
set(msgstr "")
set(context "")
set(fuzzy FALSE)
set(field "")
set(quoted "^\"(.*)\"$")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    if(NOT msgid STREQUAL "" AND NOT msgstr STREQUAL "" AND NOT fuzzy)
      # A message in a context is looked up as gettext keys it: the
      # context, byte 4, the English.
      if(NOT context STREQUAL "")
        set(msgid "${context}${backslash}004\"\"${msgid}")
      endif()
      string(APPEND table "    {\"${msgid}\",\n     \"${msgstr}\"},\n")
      math(EXPR count "${count} + 1")
    endif()
    set(msgid "")
    set(msgstr "")
    set(context "")
    set(fuzzy FALSE)
    set(field "")
  elseif(line MATCHES "^#,.*fuzzy")
    set(fuzzy TRUE)
  elseif(line MATCHES "^#")
    # A comment, or a message no longer used (#~).
  elseif(line MATCHES "^msgctxt \"(.*)\"$")
    set(context "${CMAKE_MATCH_1}")
    set(field context)
  elseif(line MATCHES "^msgid \"(.*)\"$")
    set(msgid "${CMAKE_MATCH_1}")
    set(field msgid)
  elseif(line MATCHES "^msgid_plural ")
    set(field none)
  elseif(line MATCHES "^msgstr(${open_bracket}0${close_bracket})? \"(.*)\"$")
    set(msgstr "${CMAKE_MATCH_2}")
    set(field msgstr)
  elseif(line MATCHES "^msgstr${open_bracket}")
    # Japanese has one plural form: [0] is all.
    set(field none)
  elseif(line MATCHES "${quoted}")
    if(field STREQUAL "msgid")
      string(APPEND msgid "${CMAKE_MATCH_1}")
    elseif(field STREQUAL "msgstr")
      string(APPEND msgstr "${CMAKE_MATCH_1}")
    endif()
  else()
    message(FATAL_ERROR "${PO}: a line not understood: ${line}")
  endif()
endforeach()

string(REPLACE "${backslash}" "\\" table "${table}")
string(REPLACE "${semicolon}" ";" table "${table}")
string(REPLACE "${open_bracket}" "[" table "${table}")
string(REPLACE "${close_bracket}" "]" table "${table}")
file(WRITE "${OUTPUT}"
"// Written by cmake/catalog.cmake from po/ja.po; not to be edited.

#include \"catalog.h\"

namespace quorv {

const Translation kJapanese[] = {
${table}    {nullptr, nullptr},
};

const std::size_t kJapaneseCount = ${count};

}  // namespace quorv
")
