/*
 * Turns menu files into label files and removes labels that no longer have an entry. scan_menus
 * finds the menus, scan_menu opens them one by one, and scan_text feeds their lines to a
 * LineScanner, which gathers two numbers and a text from the pieces of a line. Entries whose count
 * is not zero go on to make_label. The steps share the Run, whose record collects label names,
 * menu identities, base names and failures. prune_labels judges from that record what is stale, so
 * it has to come after scan_menus on the same Run.
 */
#include "labels.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform.h"

namespace quorv {

namespace {

// "番号　発言" (number, full-width space, remark) in Shift JIS.
constexpr std::string_view kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
// One byte past the longest text is kept, so that cut_text can tell a text that fits from one that
// goes on, and does not leave half of a double-byte character at the limit.
constexpr std::size_t kTextEnd = kTextOffset + kMaxText + 1;
// Magnitudes are capped here while digits come in: past the 16-bit range,
// yet far from overflowing however many digits follow.
constexpr long kMagnitudeCap = 32769;

}  // namespace

// A line may come in pieces of whatever size. length_ counts the bytes of earlier pieces, which
// places the text by its offset in the line, wherever the numbers ended.
void LineScanner::feed(std::string_view bytes) {
  if (head_.size() < kHeader.size()) {
    head_.append(bytes.substr(0, kHeader.size() - head_.size()));
  }
  if (length_ < kTextEnd && length_ + bytes.size() > kTextOffset) {
    // Skips what of this piece lies before the text: were kTextOffset 10 with 4 bytes already fed,
    // from would be 6. The condition above keeps from inside the piece and room at 1 or more, so
    // neither subtraction wraps.
    const std::size_t from = length_ < kTextOffset ? kTextOffset - length_ : 0;
    const std::size_t room = kTextEnd - (length_ + from);
    text_.append(bytes.substr(from, room));
  }
  length_ += bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::kDone || state_ == State::kFailed) break;
    scan(static_cast<unsigned char>(bytes[i]));
  }
}

void LineScanner::reset() {
  // Clears in place, so the buffers are reused from line to line.
  length_ = 0;
  head_.clear();
  text_.clear();
  state_ = State::kSpace;
  // values_ keeps its old numbers: finish reads them only in kDone, and by then both have been
  // written anew.
  integers_done_ = 0;
  negative_ = false;
  magnitude_ = 0;
  error_ = EntryScan::kNone;
}

// Takes one byte through the number states. A case that breaks out of the switch goes on to the
// digit check below, where a byte that is no digit fails the line.
void LineScanner::scan(unsigned char byte) {
  switch (state_) {
    case State::kSpace:
      if (is_space(byte)) return;
      if (byte == '+' || byte == '-') {
        negative_ = byte == '-';
        state_ = State::kSign;
        return;
      }
      break;
    // A digit must follow the sign at once, so "- 5" and "--5" fail.
    case State::kSign:
      break;
    case State::kDigits:
      if (!is_digit(byte)) {
        // This may end in kSpace, kDone or kFailed, and only kSpace still wants the byte. In "3-5"
        // the '-' closes 3 and then opens -5. The nested call cannot nest again, since kSpace
        // makes none.
        end_integer();
        // The byte that ended the number may begin the next one ("3-5").
        if (state_ == State::kSpace) scan(byte);
        return;
      }
      break;
    case State::kDone:
    case State::kFailed:
      return;
  }
  if (!is_digit(byte)) {
    state_ = State::kFailed;
    error_ = integers_done_ == 0 ? EntryScan::kNoNumber : EntryScan::kNoCount;
    return;
  }
  state_ = State::kDigits;
  // For 99999 the magnitude goes 9, 99, 999, 9999, 32769 and stays there. The cap is one more than
  // 32768, so -32768 can still be told from numbers below it.
  magnitude_ = std::min(magnitude_ * 10 + (byte - '0'), kMagnitudeCap);
}

// Checks the range only once the sign and all digits are in: -32768 passes and 32768 fails.
// Clearing sign and magnitude here readies them for the second number.
void LineScanner::end_integer() {
  const long value = negative_ ? -magnitude_ : magnitude_;
  if (value < -32768 || value > 32767) {
    state_ = State::kFailed;
    error_ = EntryScan::kOutOfRange;
    return;
  }
  values_[integers_done_++] = static_cast<int>(value);
  negative_ = false;
  magnitude_ = 0;
  state_ = integers_done_ == 2 ? State::kDone : State::kSpace;
}

// head_ stops growing at the header's length, so a line that starts with the header and goes on
// still matches, while a shorter one does not.
bool LineScanner::is_header() const { return head_ == kHeader; }

EntryScan LineScanner::finish() {
  // A number that runs up to the end of the line has no byte after it to close it, so it is closed
  // here.
  if (state_ == State::kDigits) end_integer();
  EntryScan result;
  if (state_ == State::kDone) {
    result.entry.number = values_[0];
    result.entry.count = values_[1];
    // Copied, because text_ is cleared for the next line. A line that ends before kTextOffset
    // gives an empty text.
    result.entry.text = std::string(cut_text(text_));
  } else if (state_ == State::kFailed) {
    result.error = error_;
  } else {
    result.error =
        integers_done_ == 0 ? EntryScan::kNoNumber : EntryScan::kNoCount;
  }
  return result;
}

EntryScan scan_entry(std::string_view line) {
  LineScanner scanner;
  scanner.feed(line);
  return scanner.finish();
}

// Walks from the start because a Shift JIS trail byte can look like a lead byte, so the cut cannot
// be judged from the bytes around it. With a limit of 5, three double-byte characters advance end
// to 2 and 4; 6 would pass the limit, so 4 bytes remain.
std::string_view cut_text(std::string_view text) {
  if (text.size() <= kMaxText) return text;
  std::size_t end = 0;
  while (end < kMaxText) {
    const std::size_t width =
        is_lead_byte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    if (end + width > kMaxText) break;
    end += width;
  }
  return text.substr(0, end);
}

namespace {

// `value` in decimal, right-aligned in `width` bytes as "%*d" gives it;
// printf's formatting machinery costs more than the rest of a report line.
void append_padded(std::string& out, int value, std::size_t width) {
  char digits[12];
  std::size_t length = 0;
  // Negating as unsigned also works for the lowest int, whose magnitude does not fit in an int.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  // Digits come out last first, with the sign after them, and are copied backwards below. The body
  // runs once even for 0, which gives "0".
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';
  // A number wider than the field is written in full; without the test the unsigned subtraction
  // would wrap.
  if (length < width) out.append(width - length, ' ');
  while (length > 0) out.push_back(digits[--length]);
}

}  // namespace

// Number 3, count 12 and text "abc" give " 3 (   12) : abc". scan_text relies on the text and one
// newline being the last things in the line.
std::string report_line(const Entry& entry) {
  std::string line;
  line.reserve(16 + entry.text.size());
  append_padded(line, entry.number, 2);
  line.append(" (");
  append_padded(line, entry.count, 5);
  line.append(") : ");
  line.append(entry.text);
  line.push_back('\n');
  return line;
}

// For base MAIN and entry 7 this gives MAIN.7_ in mode 0 and MAIN._07 otherwise. label_dir is put
// in front as it stands, with no separator added.
std::string label_name(const Settings& settings, std::string_view menu_path,
                       int entry_number) {
  std::string name = settings.label_dir;
  name.append(base_name(split_path(menu_path).name));
  const std::string digits = std::to_string(entry_number);
  if (settings.label_mode == 0) {
    name.append(".").append(digits).append("_");
  } else {
    name.append("._");
    if (digits.size() < 2) name.push_back('0');
    name.append(digits);
  }
  return name;
}

// The reverse of label_name for a bare file name: the entry number, or nullopt when the name is
// not one label_name would give in this mode.
std::optional<int> label_entry(int label_mode, std::string_view file_name) {
  const std::string_view base = base_name(file_name);
  std::string_view rest = file_name.substr(base.size());
  const std::string_view open = label_mode == 0 ? "." : "._";
  if (rest.substr(0, open.size()) != open) return std::nullopt;
  rest.remove_prefix(open.size());
  if (label_mode == 0) {
    if (rest.empty() || rest.back() != '_') return std::nullopt;
    rest.remove_suffix(1);
  }
  // At most "-32768": anything longer is out of range or oddly spelled.
  if (rest.empty() || rest.size() > 6) return std::nullopt;
  const bool negative = rest[0] == '-';
  long magnitude = 0;
  for (std::size_t i = negative ? 1 : 0; i < rest.size(); ++i) {
    if (!is_digit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
    magnitude = magnitude * 10 + (rest[i] - '0');
  }
  const long number = negative ? -magnitude : magnitude;
  if (number < -32768 || number > 32767) return std::nullopt;
  // Only the spelling the program itself gives counts: not MAIN.07_.
  Settings form;
  form.label_mode = label_mode;
  // Building the name again catches what the digit loop lets through: a lone "-" reads as 0 but is
  // spelled "0", and "-0" and "007" fail likewise.
  if (label_name(form, base, static_cast<int>(number)) != file_name) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

void MenuFileGuard::reset() {
  matched_ = 0;
  at_start_ = true;
  ended_ = false;
  found_ = false;
}

// Looks for the header at the start of a line, and keeps its place between calls so that a header
// split over two pieces is found. Once found, the answer stays true until reset.
bool MenuFileGuard::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (found_ || ended_) break;
    // Byte 0x1A is the old DOS end-of-file mark: a header after it does not count.
    if (byte == '\x1A') {
      ended_ = true;
    } else if (byte == '\n') {
      matched_ = 0;
      // A carriage return is passed over wherever it stands. After a mismatch the rest of the line
      // is ignored until the newline sets matched_ back.
      at_start_ = true;
    } else if (byte != '\r' && at_start_) {
      if (byte != kHeader[matched_]) {
        at_start_ = false;
      } else if (++matched_ == kHeader.size()) {
        found_ = true;
      }
    }
  }
  return found_;
}

namespace {

// Counts a failure, and keeps the first one's reason for the summary.
void note_failure(RunRecord& record, int RunRecord::*count,
                  const std::string& name, const std::string& reason) {
  // The member pointer lets the caller choose which counter of the record goes up.
  ++(record.*count);
  if (record.first_failure.empty()) {
    record.first_failure = reason.empty() ? name : name + ": " + reason;
  }
}

// What became of a label, or with `dry`, what would.
std::string_view outcome_word(WriteResult result, bool dry) {
  switch (result) {
    case WriteResult::kCreated:
      return dry ? "would create" : "new";
    case WriteResult::kChanged:
      return dry ? "would change" : "changed";
    case WriteResult::kUnchanged:
      return "unchanged";
    case WriteResult::kCantCreate:
      return dry ? "would fail: can't create" : "can't create";
    case WriteResult::kCantWrite:
      return dry ? "would fail: can't write" : "can't write";
  }
  return "";
}

// A directory as "Can't read directory" names it: "." for the current one.
std::string listed_dir(const std::string& dir) {
  return dir.empty() ? "." : dir;
}

// Counts one label's outcome for the closing tally.
void count_outcome(RunRecord& record, WriteResult result) {
  switch (result) {
    case WriteResult::kCreated:
      ++record.labels_created;
      break;
    case WriteResult::kChanged:
      ++record.labels_changed;
      break;
    case WriteResult::kUnchanged:
      ++record.labels_unchanged;
      break;
    case WriteResult::kCantCreate:
    case WriteResult::kCantWrite:
      break;  // labels_failed, with its reason.
  }
}

}  // namespace

bool make_label(Run& run, std::string_view menu_path, const Entry& entry,
                const FileId& menu, Report& out) {
  const std::string name = label_name(run.settings, menu_path, entry.number);
  // Noted before the write and whatever its outcome, so that a label that could not be written is
  // not taken for stale by prune_labels.
  if (run.prune) run.record.labels.insert(name);
  std::string contents = entry.text;
  contents.append("\r\n");
  WriteRules rules;
  rules.keep = &menu;
  rules.guard = &run.guard;
  const WriteStatus status = run.dry_run ? probe_file(name, contents, rules)
                                         : replace_file(name, contents, rules);
  const bool written = status.result == WriteResult::kCreated ||
                       status.result == WriteResult::kChanged ||
                       status.result == WriteResult::kUnchanged;
  if (status.result == WriteResult::kCantCreate) {
    out.message("Can't create ", name);
  } else if (status.result == WriteResult::kCantWrite) {
    out.message("Can't write ", name);
  }
  if (!written) {
    note_failure(run.record, &RunRecord::labels_failed, name, status.reason);
  }
  count_outcome(run.record, status.result);
  if (run.verbose) {
    out.put("  => ");
    out.name(name);
    out.put(": ");
    out.put(outcome_word(status.result, run.dry_run));
    if (!status.reason.empty()) {
      // The host's words: Shift JIS on Windows, plain ASCII elsewhere.
      out.put(" (");
      out.text(status.reason);
      out.put(")");
    }
    out.put("\n");
  }
  return written;
}

bool scan_text(TextReader& reader, Report& out,
               const std::function<bool(const Entry&)>& write_label,
               const std::function<bool()>& should_stop) {
  LineScanner line;
  // Lines up to and including the header are not read as entries and are not reported.
  bool after_header = false;
  bool ok = true;
  std::string_view bytes;
  bool ends_line = false;
  while (reader.next(&bytes, &ends_line)) {
    line.feed(bytes);
    if (!ends_line) continue;
    if (!after_header) {
      after_header = line.is_header();
    } else if (const EntryScan scan = line.finish(); !scan.ok()) {
      out.put("unmatched\n");
    } else if (scan.entry.count != 0) {
      const std::string report = report_line(scan.entry);
      // Leaves off the text and the newline, so that the text can go through out.text: for the 17
      // bytes of " 3 (   12) : abc" with its newline, 17 - 3 - 1 keeps 13.
      out.put(std::string_view(report).substr(
          0, report.size() - scan.entry.text.size() - 1));
      out.text(scan.entry.text);
      out.put("\n");
      // The call stands before ok, so that one failed label does not keep the later ones from
      // being written.
      ok = write_label(scan.entry) && ok;
      if (should_stop && should_stop()) break;
    }
    line.reset();
  }
  return ok;
}

bool scan_menu(const std::string& path, Run& run, Report& out) {
  out.name(path);
  out.put(" :\n");
  // emplace leaves an entry that is already there alone, so a base name marked false by an earlier
  // menu stays false when a second menu shares it.
  const std::string base(base_name(split_path(path).name));
  // A base name stays prunable only while all its menu files read whole.
  const auto noted = run.record.bases.emplace(base, true).first;
  const InputFile in = open_input(path);
  if (!in.file) {
    out.message("Can't open ", path);
    note_failure(run.record, &RunRecord::menus_failed, path, in.reason);
    noted->second = false;
    return false;
  }
  // prune_labels passes over these identities, in case a menu's own name has the form of a label.
  if (run.prune) run.record.menus.push_back(in.id);
  TextReader reader(in.file.get());
  bool ok = scan_text(
      reader, out,
      [&](const Entry& entry) {
        return make_label(run, path, entry, in.id, out);
      },
      [] { return interruption() != 0; });
  if (interruption() != 0) return ok;
  if (reader.failed()) {
    out.message("Can't read ", path);
    note_failure(run.record, &RunRecord::menus_failed, path, reader.reason());
    noted->second = false;
    ok = false;
  } else if (run.prune && noted->second &&
             stamp_of(in.file.get()) != std::optional<FileStamp>(in.stamp)) {
    // Another program wrote to it meanwhile: what was read may be cut
    // short, and its labels stay until a run reads it whole.
    noted->second = false;
    if (run.verbose) {
      out.put("  => ");
      out.name(path);
      out.put(": changed while it was read; no label of ");
      out.name(base);
      out.put(" is pruned\n");
    }
  }
  return ok;
}

bool scan_menus(std::string_view pattern, Run& run, Report& out) {
  const Search search = find_files(pattern);
  const std::string dir = listed_dir(search.dir);
  bool ok = true;
  if (!search.ok) {
    out.message("Can't read directory ", dir);
    note_failure(run.record, &RunRecord::directories_failed, dir,
                 search.reason);
    // A reason here makes prune_labels do nothing: labels of a menu that was not found could not
    // be told from stale ones. The menus that were found are still scanned below.
    run.record.prune_skipped =
        "the search for menu files did not get through " + dir;
    ok = false;
  }
  if (search.missing) {
    note_failure(run.record, &RunRecord::directories_failed, dir,
                 search.reason);
    run.record.search_missing = search.reason;
    run.record.prune_skipped = "there is no " + dir + " to search";
    ok = false;
  }
  run.record.menus_found = static_cast<int>(search.paths.size());
  for (const std::string& path : search.paths) {
    if (interruption() != 0) break;
    ok = scan_menu(path, run, out) && ok;
  }
  return ok;
}

bool prune_labels(Run& run, Report& out) {
  RunRecord& record = run.record;
  if (!record.prune_skipped.empty()) return false;
  const std::string& dir = run.settings.label_dir;
  // With MAIN read whole and entries 1 and 2 handled, MAIN.3_ is stale and MAIN.1_ is not.
  // label_entry is tested for having a value, so entry 0 counts too. The names in record.labels
  // begin with label_dir, hence the prefix.
  const auto stale = [&](std::string_view name) {
    const auto base = record.bases.find(base_name(name));
    return base != record.bases.end() && base->second &&
           label_entry(run.settings.label_mode, name) &&
           record.labels.count(dir + std::string(name)) == 0;
  };
  Listing found = list_plain_files(dir, stale);
  if (!found.ok) {
    const std::string shown = listed_dir(dir);
    out.message("Can't read directory ", shown);
    note_failure(record, &RunRecord::directories_failed, shown, found.reason);
    return false;
  }
  // Sorted so that messages and removals go in name order, whatever order the listing gave.
  std::sort(
      found.files.begin(), found.files.end(),
      [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  bool ok = true;
  for (const FoundFile& file : found.files) {
    // Compared by file identity, not by name, so a menu is recognised however its path was
    // spelled.
    if (std::find(record.menus.begin(), record.menus.end(), file.id) !=
        record.menus.end()) {
      continue;
    }
    const std::string path = dir + file.name;
    std::string reason;
    if (run.dry_run) {
      out.message("Would remove ", path);
      // A dry run counts here as well, so removed then means what would be removed.
      ++record.removed;
    } else if (remove_file(path, &reason)) {
      out.message("Removed ", path);
      ++record.removed;
    } else {
      out.message("Can't remove ", path);
      note_failure(record, &RunRecord::removals_failed, path, reason);
      ok = false;
    }
  }
  return ok;
}

}  // namespace quorv
