#include "pricing/pricing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/strings.hpp"

namespace derevu::pricing {

namespace {

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return b > most - a ? most : a + b; }

// The decimals money arithmetic handles without text: every power of ten up to 10^15 is exact, and
// an amount scaled to whole units of its last decimal stays below 2^43 (about 13 digits), where the
// scaling is off by less than a thousandth of a unit: rounding then lands where the text would.
constexpr int fast_decimals = 15;
constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double exact_integers = 8796093022208.0;  // 2^43

}  // namespace

LibraryType parse_library_type(std::string_view text) {
  const std::string t = util::lower_ascii(util::trim(text));
  if (t == "basic" || t == "base") return LibraryType::Basic;
  if (t == "preferred") return LibraryType::Preferred;
  return LibraryType::Extended;
}

std::string_view library_type_name(LibraryType type) {
  switch (type) {
    case LibraryType::Basic:
      return "Basic";
    case LibraryType::Preferred:
      return "Preferred";
    case LibraryType::Extended:
      break;
  }
  return "Extended";
}

double loading_fee(LibraryType type) { return type == LibraryType::Extended ? extended_loading_fee_usd : 0.0; }

std::int64_t order_quantity(const std::vector<PriceTier>& tiers, const OrderTerms& terms, std::int64_t quantity) {
  std::int64_t wanted = saturating_add(quantity, std::max<std::int64_t>(0, terms.attrition));
  wanted = std::max(wanted, terms.min_order);
  if (!tiers.empty()) wanted = std::max(wanted, tiers.front().qty);
  if (terms.multiple > 1 && wanted % terms.multiple != 0) {
    wanted = saturating_add(wanted, terms.multiple - wanted % terms.multiple);
  }
  return wanted;
}

const PriceTier* tier_at(const std::vector<PriceTier>& tiers, std::int64_t quantity) {
  if (tiers.empty()) return nullptr;
  const PriceTier* tier = &tiers.front();
  for (const auto& t : tiers) {
    if (t.qty <= quantity) tier = &t;
  }
  return tier;
}

std::optional<OrderPrice> price_order(const std::vector<PriceTier>& tiers, LibraryType type, const OrderTerms& terms,
                                      std::int64_t quantity) {
  if (tiers.empty() || quantity < 1) return std::nullopt;
  OrderPrice out;
  out.quantity = quantity;
  out.order_quantity = order_quantity(tiers, terms, quantity);
  const PriceTier* tier = tier_at(tiers, out.order_quantity);
  out.tier_qty = tier->qty;
  out.unit_price = tier->price;
  // `line_total` and `money_sum` written out, the price's decimals read once: a price sort prices a
  // thousand parts.
  const int decimals = money_decimals(tier->price);
  out.line_total = round_money(tier->price * static_cast<double>(out.order_quantity), decimals);
  out.loading_fee = loading_fee(type);
  out.total = round_money(out.line_total + out.loading_fee, std::max(decimals, money_decimals(out.loading_fee)));
  return out;
}

int money_decimals(double amount) {
  // Most amounts have a few decimals: the first count of decimals whose decimal reads back as the
  // amount, found by arithmetic, spares the conversion to text (a price sort prices a thousand
  // parts, and the text took 1.7 µs a part where this takes a few dozen ns).
  for (int d = 0; d <= fast_decimals; ++d) {
    const double scaled = amount * powers_of_ten[d];
    if (!(std::fabs(scaled) < exact_integers)) break;  // the text decides
    if (std::round(scaled) / powers_of_ten[d] == amount) return d;
  }
  // The shortest fixed-point digits that read back as the amount; a very large or small amount
  // still fits (about 310 digits at most).
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed);
  if (ec != std::errc()) return 0;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const auto point = text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

double round_money(double amount, int decimals) {
  if (!std::isfinite(amount)) return amount;
  decimals = std::max(decimals, 0);
  // A whole number of units of the last decimal, divided back once: the double nearest that
  // decimal.
  if (decimals <= fast_decimals) {
    const double scaled = amount * powers_of_ten[decimals];
    if (std::fabs(scaled) < exact_integers) return std::round(scaled) / powers_of_ten[decimals];
  }
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return amount;
  double rounded = amount;
  std::from_chars(buffer, end, rounded);
  return rounded;
}

double line_total(double unit_price, std::int64_t count) {
  return round_money(unit_price * static_cast<double>(count), money_decimals(unit_price));
}

double money_sum(std::span<const double> amounts) {
  double sum = 0;
  int decimals = 0;
  for (double a : amounts) {
    sum += a;
    decimals = std::max(decimals, money_decimals(a));
  }
  return round_money(sum, decimals);
}

}  // namespace derevu::pricing
