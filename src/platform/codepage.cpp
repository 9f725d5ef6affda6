/*
 * Converts between a single-byte code page and UTF-16 or UTF-8. Bytes below 0x80 and from 0xA0 to
 * 0xFF stand for the code point of the same value, and bytes 0x80 to 0x9F go through kHigh.
 * Conversions toward bytes decode their input, then ask UnicodeToAnsi, and write '?' for any
 * character outside the code page or any malformed input.
 */
#include "platform/codepage.h"

#include <array>

namespace platform {

namespace {

// 0x80..0x9F; the five unassigned bytes map to the C1 control of the same
// value, as the Windows conversion does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool UnicodeToAnsi(char32_t u, unsigned char& out) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    out = static_cast<unsigned char>(u);
    return true;
  }
  // A linear reverse lookup in kHigh: a code point equal to kHigh[3] gives the byte 0x83.
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == u) {
      out = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Three bytes at most suffice here, since its one caller passes UTF-16 units from AnsiCharToUtf16,
// all below 0x10000.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

char16_t AnsiCharToUtf16(unsigned char c) {
  return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : static_cast<char16_t>(c);
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    // A surrogate pair is one character above 0xFFFF, which no byte can stand for, so it becomes a
    // single '?'. A lone surrogate falls through to UnicodeToAnsi, which rejects it.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      out += '?';
      continue;
    }
    unsigned char c;
    out += UnicodeToAnsi(u, c) ? static_cast<char>(c) : '?';
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += AnsiCharToUtf16(c);
  return out;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) AppendUtf8(out, AnsiCharToUtf16(c));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t u = 0;
    // The lead byte gives the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
    // stray continuation byte or any other lead gives 0, which is invalid.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= text.size();
    if (ok) {
      u = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < len; ++k) {
        unsigned char cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        u = (u << 6) | (cont & 0x3F);
      }
    }
    // Only one byte is skipped, so decoding resumes at the next byte: "\xC3A" yields "?A", because
    // 'A' is not a continuation byte.
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    unsigned char c;
    out += UnicodeToAnsi(u, c) ? static_cast<char>(c) : '?';
    i += len;
  }
  return out;
}

}  // namespace platform
