#include "menu.h"

#include <vector>

#include "bytes.h"

namespace quorv {

namespace {

// "番号　発言" (number, full-width space, remark) in Shift JIS.
constexpr std::string_view kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
// The same words in UTF-8, as an editor that converted the menu saves them,
// and the byte order mark some put before them.
constexpr std::string_view kUtf8Header =
    "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// As much of a line's start as tells a header, and shows what an entry
// line that did not scan held before its text.
constexpr std::size_t kHeadSize = kTextOffset;
static_assert(kHeadSize >= kUtf8Bom.size() + kUtf8Header.size());
constexpr std::size_t kTextEnd = kTextOffset + kMaxText + 1;
// Magnitudes are capped here while digits come in: past the 16-bit range,
// yet far from overflowing however many digits follow.
constexpr long kMagnitudeCap = 32769;

}  // namespace

void LineScanner::feed(std::string_view bytes) {
  if (head_.size() < kHeadSize) {
    head_.append(bytes.substr(0, kHeadSize - head_.size()));
  }
  if (length_ < kTextEnd && length_ + bytes.size() > kTextOffset) {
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
  integers_done_ = 0;
  negative_ = false;
  magnitude_ = 0;
  error_ = EntryScan::kNone;
}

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
    case State::kSign:
      break;
    case State::kDigits:
      if (!is_digit(byte)) {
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
  magnitude_ = std::min(magnitude_ * 10 + (byte - '0'), kMagnitudeCap);
}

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

bool LineScanner::is_header() const {
  return std::string_view(head_).substr(0, kHeader.size()) == kHeader;
}

bool LineScanner::is_utf8_header() const {
  std::string_view head(head_);
  if (head.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    head.remove_prefix(kUtf8Bom.size());
  }
  return head.substr(0, kUtf8Header.size()) == kUtf8Header;
}

EntryScan LineScanner::finish(bool text) {
  if (state_ == State::kDigits) end_integer();
  EntryScan result;
  if (state_ == State::kDone) {
    result.entry.number = values_[0];
    result.entry.count = values_[1];
    if (text) result.entry.text = std::string(cut_text(text_));
    result.entry.text_length =
        length_ > kTextOffset ? length_ - kTextOffset : 0;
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
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';
  if (length < width) out.append(width - length, ' ');
  while (length > 0) out.push_back(digits[--length]);
}

}  // namespace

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
  if (label_name(form, base, static_cast<int>(number)) != file_name) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

void MenuFileGuard::reset() {
  matched_ = 0;
  bom_ = 0;
  utf8_ = 0;
  ended_ = false;
  found_ = false;
}

namespace {

// Takes `byte` into a match of `text` that has `*matched` bytes so far (-1:
// failed); true when the match is whole.
bool match_on(std::string_view text, char byte, int* matched) {
  if (*matched < 0) return false;
  if (byte != text[*matched]) {
    *matched = -1;
    return false;
  }
  return static_cast<std::size_t>(++*matched) == text.size();
}

}  // namespace

bool MenuFileGuard::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (found_ || ended_) break;
    if (byte == '\x1A') {
      ended_ = true;
    } else if (byte == '\n') {
      matched_ = 0;
      bom_ = 0;
      utf8_ = 0;
    } else if (byte != '\r') {
      found_ = match_on(kHeader, byte, &matched_);
      // The UTF-8 header, after a whole byte order mark or none.
      if (utf8_ == 0 && bom_ >= 0 &&
          static_cast<std::size_t>(bom_) < kUtf8Bom.size()) {
        if (byte == kUtf8Bom[bom_]) {
          ++bom_;
          continue;
        }
        if (bom_ > 0) utf8_ = -1;
        bom_ = -1;
      }
      found_ = match_on(kUtf8Header, byte, &utf8_) || found_;
    }
  }
  return found_;
}

HeaderSeen look_for_header(
    MenuFileGuard& guard, std::string_view head, bool more,
    const std::function<long long(char* buffer, std::size_t size)>& read,
    const std::function<bool()>& stop) {
  guard.reset();
  if (guard.feed(head)) return HeaderSeen::kHeader;
  if (!more) return HeaderSeen::kNone;
  std::vector<char> block(64 * 1024);
  while (true) {
    if (stop && stop()) return HeaderSeen::kStopped;
    const long long got = read(block.data(), block.size());
    if (got < 0) return HeaderSeen::kCantRead;
    if (got == 0) return HeaderSeen::kNone;
    if (guard.feed(
            std::string_view(block.data(), static_cast<std::size_t>(got)))) {
      return HeaderSeen::kHeader;
    }
  }
}

}  // namespace quorv
