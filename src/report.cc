#include "report.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace quorv {

void Report::put(std::string_view words) {
  if (failed_) return;
  if (std::fwrite(words.data(), 1, words.size(), file_) != words.size()) {
    fail(std::strerror(errno));
  }
}

void Report::fail(std::string reason) {
  failed_ = true;
  failure_ = std::move(reason);
}

void Report::name(std::string_view bytes) { show(bytes, true); }

void Report::text(std::string_view bytes) { show(bytes, false); }

void Report::message(std::string_view words, std::string_view path) {
  put(words);
  name(path);
  put("\n");
}

void Report::show(std::string_view bytes, bool is_name) {
  if (!display_.convert) {
    if (display_.escape) {
      put(escape_controls(bytes));
    } else {
      put(bytes);
    }
    return;
  }
  if (failed_) return;
  const bool as_is = is_name && display_.utf8_names && is_utf8(bytes);
  const std::string utf8 =
      escape_controls(as_is ? std::string(bytes) : cp932_to_utf8(bytes));
  std::string reason;
  if (!write_in_charset(file_, utf8, display_.charset, &reason)) {
    fail(std::move(reason));
  }
}

std::string escape_controls(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value < 0x20 && value != '\t' && value != '\n') || value == 0x7F) {
      shown.push_back('^');
      shown.push_back(value == 0x7F ? '?' : static_cast<char>(value + 0x40));
    } else {
      shown.push_back(byte);
    }
  }
  return shown;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    unsigned long value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    const unsigned long least = length == 2   ? 0x80
                                : length == 3 ? 0x800
                                              : 0x10000;
    if (value < least || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quorv
