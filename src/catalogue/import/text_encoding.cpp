/*
 * Turns text of unknown encoding into UTF-8. `TextDecoder::to_utf8` keeps valid UTF-8, tries
 * GB18030 through its own iconv converter when `looks_like_gb2312` favours Chinese, and otherwise
 * falls back to the Windows-1252 table. Each conversion writes into a reused scratch buffer, which
 * is swapped with the input only on success.
 */
#include "catalogue/import/text_encoding.hpp"

#include <cerrno>

#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// Windows-1252's characters for 0x80..0x9F (0: undefined); 0xA0..0xFF are Latin-1's.
constexpr char16_t cp1252_high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Handles code points below 0x10000 only, in one to three bytes. Every caller passes a 16-bit
// value: byte 0xE9 gives 0xC0|3 and 0x80|0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Runs `converter` over all of `in` into `out`; false when the input does not convert.
bool convert(iconv_t converter, std::string_view in, std::string& out) {
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // Starts at twice the input plus slack. On E2BIG the buffer doubles and iconv resumes where it
  // stopped, with `done` holding the bytes already written.
  out.assign(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = 0;
  // Resets the converter's shift state, since one converter is reused across texts.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (src_left > 0) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    std::size_t result = iconv(converter, &src, &src_left, &dst, &dst_left);
    done = out.size() - dst_left;
    // Any result but -1 means all input was consumed. Any error other than a full buffer (an
    // invalid or cut-off sequence) fails the whole text.
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::string_view encoding_name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Gb18030:
      return "GB18030";
    case TextEncoding::Windows1252:
      break;
  }
  return "Windows-1252";
}

bool windows1252_to_utf8(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + in.size() / 4);
  for (char c : in) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else if (byte < 0xA0) {
      // A zero entry marks an undefined byte and fails the whole text; bytes 0xA0 and above are
      // their own code points.
      char16_t cp = cp1252_high[byte - 0x80];
      if (cp == 0) return false;
      append_utf8(out, cp);
    } else {
      append_utf8(out, byte);
    }
  }
  return true;
}

bool looks_like_gb2312(std::string_view text) {
  std::size_t common = 0, other = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // ASCII bytes, and a lead byte with no byte after it, are stepped over one at a time.
    if (lead < 0x80 || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    auto trail = static_cast<unsigned char>(text[i + 1]);
    // A digit as the second byte means a four-byte character; it counts against Chinese and is
    // skipped whole.
    if (trail >= 0x30 && trail <= 0x39) {  // a four-byte character
      ++other;
      i += 4;
      continue;
    }
    (lead >= 0xA1 && trail >= 0xA1 ? common : other) += 1;
    i += 2;
  }
  // A tie counts as Chinese (two pairs in range and two outside give true), but text with no
  // common pair never does.
  return common > 0 && common >= other;
}

bool utf16_to_utf8(std::string_view text, std::string& out) {
  const char* from = nullptr;
  if (text.starts_with("\xFF\xFE")) from = "UTF-16LE";
  if (text.starts_with("\xFE\xFF")) from = "UTF-16BE";
  if (from == nullptr) return false;
  iconv_t converter = iconv_open("UTF-8", from);
  bool ok = convert(converter, text.substr(2), out);
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return ok;
}

// A failed open leaves -1, which `convert` rejects, so GB18030 is then never chosen.
TextDecoder::TextDecoder() : gb18030_(iconv_open("UTF-8", "GB18030")) {}

TextDecoder::~TextDecoder() {
  if (gb18030_ != reinterpret_cast<iconv_t>(-1)) iconv_close(gb18030_);
}

bool TextDecoder::gb18030_to_utf8(const std::string& in, std::string& out) { return convert(gb18030_, in, out); }

std::optional<TextEncoding> TextDecoder::to_utf8(std::string& text) {
  // Most texts are ASCII: one quick look decides them.
  if (util::is_valid_utf8(text)) {
    return TextEncoding::Utf8;
  }
  if (looks_like_gb2312(text) && gb18030_to_utf8(text, scratch_)) {
    // Swapping keeps both buffers' capacity for the next call.
    text.swap(scratch_);
    return TextEncoding::Gb18030;
  }
  if (windows1252_to_utf8(text, scratch_)) {
    text.swap(scratch_);
    return TextEncoding::Windows1252;
  }
  return std::nullopt;
}

}  // namespace derevu::catalogue
