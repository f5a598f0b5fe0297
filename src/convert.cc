#include "convert.h"

#include <algorithm>
#include <cstdio>

#include "files.h"
#include "language.h"
#include "menu.h"
#include "path.h"
#include "pattern.h"
#include "shift_jis.h"

namespace quorv {

namespace {

enum class Header { kNone, kShiftJis, kUtf8 };

// Which menu header the bytes hold, as the menu reader would find it: the
// first line that begins with one, carriage returns dropped.
Header header_of(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    LineScanner scanner;
    scanner.feed(line);
    if (scanner.is_header()) return Header::kShiftJis;
    if (scanner.is_utf8_header()) return Header::kUtf8;
    at = end + 1;
  }
  return Header::kNone;
}

std::string code_point(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04lX", code);
  return text;
}

// Why a text is left as it is, with where in it.
Message failure_of(const ShiftJisText& text) {
  const std::vector<Message> where = {as_number(text.line),
                                      as_number(text.column),
                                      as_words(code_point(text.code))};
  switch (text.failure) {
    case ShiftJisText::kNotUtf8: {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02lX", text.code);
      return format(tr("line %1$d, column %2$d: the byte %3$s is no UTF-8"),
                    {where[0], where[1], as_words(byte)});
    }
    case ShiftJisText::kBecomesAscii:
      // The only two: the yen sign and the overline of JIS X 0201.
      return format(tr("line %1$d, column %2$d: %3$s would become the ASCII "
                       "byte %4$s"),
                    {where[0], where[1], where[2],
                     as_words(text.code == 0x00A5 ? "0x5C" : "0x7E")});
    case ShiftJisText::kUnspellable:
    case ShiftJisText::kNone:
      break;
  }
  return format(tr("line %1$d, column %2$d: %3$s has no Shift JIS spelling"),
                where);
}

Message left(const std::string& path, const Message& why) {
  return format(tr("%1$s: left as it is: %2$s"), {as_name(path), why});
}

// One file: true when it is Shift JIS afterwards.
bool convert_one(const std::string& path, const ConvertRun& run, Report& out) {
  const FileToReplace file = open_to_replace(path);
  if (!file.reason.empty()) {
    out.line(left(path, reason_message(file.reason)));
    return false;
  }
  const Header header = header_of(file.bytes);
  if (header == Header::kShiftJis) {
    out.line(format(tr("%1$s: already Shift JIS"), {as_name(path)}));
    return true;
  }
  if (header == Header::kNone) {
    out.line(left(path, as_words(tr("it holds no menu header line"))));
    return false;
  }
  if (!file.writable) {
    out.line(left(path, as_words(tr("it has no write permission"))));
    return false;
  }
  if (file.other_names) {
    out.line(left(path, as_words(tr("it has other names (hard links), which "
                                    "would keep the old bytes"))));
    return false;
  }
  if (file.sticky) {
    out.line(left(path, as_words(tr("in a sticky folder only its owner or "
                                    "the folder's may replace it"))));
    return false;
  }
  if (!file.folder_refuses.empty()) {
    out.line(left(path, format(tr("its folder takes no new file: %1$s"),
                               {reason_message(file.folder_refuses)})));
    return false;
  }
  const ShiftJisText text = to_shift_jis(file.bytes);
  if (text.failure != ShiftJisText::kNone) {
    out.line(left(path, failure_of(text)));
    return false;
  }
  if (run.verbose) {
    for (const unsigned long code : text.taken_as_cp932) {
      out.line(format(tr("%1$s: %2$s is written as %3$s, the form code page "
                         "932 spells"),
                      {as_name(path), as_words(code_point(code)),
                       as_words(code_point(cp932_form(code)))}));
    }
  }
  if (!run.dry) {
    const std::string failed = replace_whole(path, file, text.bytes);
    if (!failed.empty()) {
      out.line(left(path, reason_message(failed)));
      return false;
    }
  }
  const Message name = as_name(path);
  if (!file.owner.empty()) {
    out.line(format(run.dry ? tr("%1$s: would be converted to Shift JIS, and "
                                 "be yours, not %2$s's")
                            : tr("%1$s: converted to Shift JIS, and yours "
                                 "now, not %2$s's"),
                    {name, as_name(file.owner)}));
  } else if (text.had_bom) {
    out.line(format(run.dry ? tr("%1$s: would be converted to Shift JIS, its "
                                 "byte order mark dropped")
                            : tr("%1$s: converted to Shift JIS, its byte "
                                 "order mark dropped"),
                    {name}));
  } else {
    out.line(format(run.dry ? tr("%1$s: would be converted to Shift JIS")
                            : tr("%1$s: converted to Shift JIS"),
                    {name}));
  }
  return true;
}

// The files an operand names: itself, or on a host whose shell leaves
// patterns to the program, the files its * and ? match.
std::vector<std::string> named_files(const std::string& operand) {
  const PathParts parts = split_path(operand);
  if (kHostPathStyle != PathStyle::kDos ||
      parts.name.find_first_of("*?") == std::string::npos) {
    return {operand};
  }
  const Listing listing = list_files(parts.dir, [&](std::string_view name) {
    return match_pattern(parts.name, name);
  });
  std::vector<std::string> paths;
  for (const FoundFile& file : listing.files) {
    paths.push_back(parts.dir + file.name);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

int convert_menus(const std::vector<std::string>& operands,
                  const ConvertRun& run, Report& out) {
  bool all = true;
  for (const std::string& operand : operands) {
    const std::vector<std::string> paths = named_files(operand);
    if (paths.empty()) {
      out.line(format(tr("quorv: no file matches %1$s"), {as_name(operand)}));
      all = false;
    }
    for (const std::string& path : paths) {
      all = convert_one(path, run, out) && all;
    }
  }
  return all ? 0 : 1;
}

}  // namespace quorv
