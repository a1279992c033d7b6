#include "catalogue/links.hpp"

#include <array>
#include <charconv>

namespace derevu::catalogue {

namespace {

// A packed link is the mark, the letter of its beginning ('-' none), the letter of its end ('-'
// none), and what lies between. No link begins with the mark, a control character; one that does
// is packed with neither, so that every text reads back as it was.
constexpr char mark = '\x1f';

// The beginnings, longest first where one begins another. Append only: catalogues keep the letters.
constexpr std::array<std::string_view, 6> beginnings = {
    "https://wmsc.lcsc.com/wmsc/upload/file/pdf/v2/lcsc/",  // a
    "https://datasheet.lcsc.com/lcsc/",                     // b
    "https://datasheet.lcsc.com/szlcsc/",                   // c
    "https://assets.lcsc.com/images/lcsc/900x900/",         // d
    "https://lcsc.com/product-detail/",                     // e
    "https://www.lcsc.com/datasheet/lcsc_datasheet_",       // f
};

// The ends: "C" and the part's number, then one of these. Append only, as above.
constexpr std::array<std::string_view, 3> ends = {".pdf", ".html", "_front.jpg"};  // 1, 2, 3

std::string_view number_text(std::int64_t lcsc, std::array<char, 24>& buffer) {
  buffer[0] = 'C';
  auto [end, ec] = std::to_chars(buffer.data() + 1, buffer.data() + buffer.size(), lcsc);
  return ec == std::errc() ? std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()))
                           : std::string_view();
}

}  // namespace

void pack_link_into(std::string_view link, std::int64_t lcsc, std::string& out) {
  out.clear();
  char begin = '-';
  char end = '-';
  std::string_view middle = link;
  for (std::size_t i = 0; i < beginnings.size(); ++i) {
    if (middle.starts_with(beginnings[i])) {
      begin = static_cast<char>('a' + i);
      middle.remove_prefix(beginnings[i].size());
      break;
    }
  }
  std::array<char, 24> buffer;
  const std::string_view number = number_text(lcsc, buffer);
  for (std::size_t i = 0; i < ends.size() && !number.empty(); ++i) {
    if (middle.ends_with(ends[i]) && middle.size() >= ends[i].size() + number.size() &&
        middle.substr(middle.size() - ends[i].size() - number.size(), number.size()) == number) {
      end = static_cast<char>('1' + i);
      middle.remove_suffix(ends[i].size() + number.size());
      break;
    }
  }
  if (begin == '-' && end == '-' && !link.starts_with(mark)) {
    out.assign(link);
    return;
  }
  out.push_back(mark);
  out.push_back(begin);
  out.push_back(end);
  out.append(middle);
}

std::string pack_link(std::string_view link, std::int64_t lcsc) {
  std::string out;
  pack_link_into(link, lcsc, out);
  return out;
}

std::string unpack_link(std::string_view stored, std::int64_t lcsc) {
  if (stored.size() < 3 || stored[0] != mark) return std::string(stored);
  const std::size_t begin = stored[1] == '-' ? beginnings.size() : static_cast<std::size_t>(stored[1] - 'a');
  const std::size_t end = stored[2] == '-' ? ends.size() : static_cast<std::size_t>(stored[2] - '1');
  std::string link;
  if (begin < beginnings.size()) link.append(beginnings[begin]);
  link.append(stored.substr(3));
  if (end < ends.size()) {
    std::array<char, 24> buffer;
    link.append(number_text(lcsc, buffer)).append(ends[end]);
  }
  return link;
}

}  // namespace derevu::catalogue
