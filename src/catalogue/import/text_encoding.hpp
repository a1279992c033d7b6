#pragma once
// The encodings publishers saved JLCPCB's lists in, read into UTF-8: UTF-8 itself; GB18030 (GBK),
// the encoding JLCPCB published its parts list in; Windows-1252 (Latin-1), what a spreadsheet on a
// western Windows saves ("±5%", "µF", "°C" as single bytes); and UTF-16 with a byte-order mark,
// Excel's "Unicode text". Each text that is not UTF-8 is judged on its own, so a file that mixes
// rows of several encodings loses none of them.
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace derevu::catalogue {

enum class TextEncoding : std::uint8_t { Utf8, Gb18030, Windows1252 };

/// "UTF-8", "GB18030", "Windows-1252".
std::string_view encoding_name(TextEncoding encoding);

/// Reads text from outside into UTF-8, with a converter of its own (one per reader thread).
class TextDecoder {
 public:
  TextDecoder();
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  /// `text` as UTF-8, in place: kept when it is UTF-8 already; else read as GB18030 when it reads
  /// as such and looks like Chinese text (most of its two-byte characters in the common GB2312
  /// range: "µF" in Windows-1252 is a valid but rare GB18030 character), else as Windows-1252.
  /// Which encoding it was, or nothing when it is none of them (Windows-1252 leaves five bytes
  /// undefined), and then `text` is left as it was.
  std::optional<TextEncoding> to_utf8(std::string& text);

 private:
  bool gb18030_to_utf8(const std::string& in, std::string& out);
  iconv_t gb18030_;
  std::string scratch_;
};

/// Windows-1252 bytes as UTF-8 into `out` (replaced); false when `in` holds one of the five bytes
/// the encoding leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
bool windows1252_to_utf8(std::string_view in, std::string& out);

/// Whether GB18030 text looks like Chinese: at least as many of its two-byte characters in the
/// GB2312 range (both bytes 0xA1 or above) as outside it.
bool looks_like_gb2312(std::string_view text);

/// A whole text with a UTF-16 byte-order mark (FF FE or FE FF) as UTF-8 into `out`; false when it
/// has no such mark or does not decode.
bool utf16_to_utf8(std::string_view text, std::string& out);

}  // namespace derevu::catalogue
