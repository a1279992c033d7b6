#pragma once
// One catalogue part as the import reads it and the store keeps it, and the component record the
// backend answers with. Pure functions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/pricing.hpp"
#include "util/json.hpp"

namespace derevu::catalogue {

/// A part's library type and price tiers are the pricing module's.
using LibraryType = pricing::LibraryType;
using PriceTier = pricing::PriceTier;

struct PartRecord {
  std::int64_t lcsc = 0;  ///< the JLCPCB / LCSC part number without its "C"
  std::string mpn;
  std::string manufacturer;
  std::string category;     ///< first level, e.g. "Resistors"
  std::string subcategory;  ///< second level, e.g. "Chip Resistor - Surface Mount"
  std::string package;
  std::string description;
  std::string datasheet;  ///< URL or empty
  std::optional<std::int64_t> joints;
  LibraryType library_type = LibraryType::Extended;
  std::int64_t stock = 0;
  std::vector<PriceTier> prices;  ///< ascending quantities
  std::string attributes;         ///< compact JSON object name → value, or empty
  std::string product_url;        ///< empty: built from the part number
  std::string image_url;          ///< empty: none known
  std::optional<bool> rohs;
  std::int64_t min_order = 0;  ///< the dump's minimum order quantity (source-db-v2 `attrition`); 0 when unknown
  std::int64_t attrition = 0;  ///< parts added for assembly losses (source-db-v2 `attrition`); 0 when unknown
};

/// How much of a dump field a row's problem quotes: enough to find it, never a field of kilobytes.
inline constexpr std::size_t quoted_field_bytes = 40;

/// `field` as a row's problem quotes it: cleaned by `util::terminal_text`, cut by `util::clip_text`
/// to `quoted_field_bytes`, between quotation marks.
std::string quoted_field(std::string_view field);

/// Reads a price ladder in the parts-list form "1-199:0.0052,200-:0.0018" (the last upper bound
/// empty). The empty text is no price. Errors name the tier that does not read.
std::expected<std::vector<PriceTier>, std::string> parse_price_ladder(std::string_view text);
/// The same into `tiers` (cleared first), reusing its storage: the import reads millions of them.
std::expected<void, std::string> parse_price_ladder_into(std::string_view text, std::vector<PriceTier>& tiers);

/// Reads a price ladder in the JSON form [{"qFrom":1,"qTo":199,"price":0.0052}, ...]; "[]" and
/// the empty text are no price.
std::expected<std::vector<PriceTier>, std::string> parse_price_json(std::string_view text);

/// The ladder as stored: compact JSON [[qty,price],...].
std::string encode_prices(const std::vector<PriceTier>& prices);
/// The same into `out` (replaced), reusing its storage.
void encode_prices_into(const std::vector<PriceTier>& prices, std::string& out);
/// The stored ladder read back; a text that does not read gives no tiers.
std::vector<PriceTier> decode_prices(std::string_view text);
/// The same into `tiers` (replaced), reusing its storage: a price sort reads a thousand of them.
void decode_prices_into(std::string_view text, std::vector<PriceTier>& tiers);

/// "high" from 10,000 in stock, "medium" from 500, else "low".
std::string_view popularity(std::int64_t stock);

/// The part's JLCPCB page, used when the dump gives no product address.
std::string default_product_url(std::int64_t lcsc);

/// A USD price as people read it, the way the page writes a price break: "$" and the shortest
/// decimal that reads back as `price`, without exponent ("$0.002", "$2.4", "$10").
std::string price_text(double price);

/// The part's terms of order as the catalogue holds them: its dump's minimum order and attrition
/// (the multiple is unknown: no dump layout gives one).
pricing::OrderTerms order_terms(const PartRecord& part);

/// The component record of the backend protocol: mouser_pn ("C8734"), mpn, manufacturer,
/// description, category, subcategory, package, library_type, stock (number), popularity,
/// unit_price (text, `price_text` of the first tier) and min_order when priced, price_tiers
/// [{qty, price}] (numbers), attributes [{name, value}], product_url, and datasheet_url, image_url,
/// rohs, solder_joints when known. No stock_text: no dump layout carries the distributor's own
/// stock wording, and without it the page shows the count.
util::Json component_json(const PartRecord& part);

}  // namespace derevu::catalogue
