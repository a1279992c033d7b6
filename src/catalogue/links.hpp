#pragma once
// How the catalogue keeps a part's links (datasheet, product page, image). Nearly every link of
// the catalogue starts with one of a few LCSC addresses and many end with the part's own number
// ("…_C2040.html", "…/C2040.pdf"), which the row already holds; a link is kept without them (a
// fifth of the catalogue file at 7 million parts). Pure functions; `unpack_link(pack_link(x, n), n) == x` for
// every text and number.
#include <cstdint>
#include <string>
#include <string_view>

namespace derevu::catalogue {

/// The stored form of `link`, a link of part C`lcsc`: the link itself when none of the known
/// beginnings and ends fits (and it does not begin with the packed form's mark).
std::string pack_link(std::string_view link, std::int64_t lcsc);
void pack_link_into(std::string_view link, std::int64_t lcsc, std::string& out);

/// The link whose stored form is `stored`.
std::string unpack_link(std::string_view stored, std::int64_t lcsc);

}  // namespace derevu::catalogue
