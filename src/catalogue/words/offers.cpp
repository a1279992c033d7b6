#include "catalogue/words/offers.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "catalogue/words/varint.hpp"

namespace derevu::catalogue {

namespace {

constexpr std::uint8_t raw_price = 255;

double power_of_ten(unsigned k) {
  double p = 1;
  for (unsigned i = 0; i < k; ++i) p *= 10;  // exact up to 10^22
  return p;
}

// The price as m / 10^k when that quotient is the same double: the shortest decimal that reads back
// as the price, read as an integer and a count of decimals. Both are exact in a double (m < 2^53,
// k <= 22), so the one rounding of the division gives back the price; anything else is kept whole.
bool as_decimal(double price, std::uint64_t& m, unsigned& k) {
  // Most prices have a few decimals. Below 10^6 a step of 10^-9 is wider than a double's, so at most
  // one m of k <= 9 decimals reads back as the price, and the price times 10^k, rounded, finds it:
  // the first k that works is the decimal `to_chars` would write, found without writing it.
  // (Not a negative zero, which has no decimal here: it is kept whole, as `to_chars` writes "-0".)
  if (!std::signbit(price) && price < 1e6) {
    double scale = 1;
    for (unsigned decimals = 0; decimals <= 9; ++decimals, scale *= 10) {
      const double whole = std::nearbyint(price * scale);
      if (whole / scale == price) {
        m = static_cast<std::uint64_t>(whole);
        k = decimals;
        return true;
      }
    }
  }
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed);
  if (ec != std::errc()) return false;
  m = 0;
  k = 0;
  bool fraction = false;
  for (const char* p = buf; p < end; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (*p < '0' || *p > '9' || m > (std::uint64_t{1} << 53) / 10) return false;
    m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    if (fraction) ++k;
  }
  return k <= 22 && m < (std::uint64_t{1} << 53) && static_cast<double>(m) / power_of_ten(k) == price;
}

std::uint64_t unsigned_of(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); }

}  // namespace

void append_offer(const Offer& offer, std::string& out) {
  out.push_back(static_cast<char>(offer.type));
  put_varint(out, unsigned_of(offer.terms.min_order));
  put_varint(out, unsigned_of(offer.terms.attrition));
  put_varint(out, unsigned_of(offer.stock));
  put_varint(out, offer.tiers.size());
  for (const auto& t : offer.tiers) {
    put_varint(out, unsigned_of(t.qty));
    std::uint64_t m = 0;
    unsigned k = 0;
    if (as_decimal(t.price, m, k)) {
      put_varint(out, m);
      out.push_back(static_cast<char>(k));
    } else {
      put_varint(out, 0);
      out.push_back(static_cast<char>(raw_price));
      const auto bits = std::bit_cast<std::uint64_t>(t.price);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    }
  }
}

void append_no_offer(std::string& out) { out.push_back(static_cast<char>(no_offer)); }

const std::uint8_t* read_offer(const std::uint8_t* p, const std::uint8_t* end, Offer& offer, bool& known) {
  if (p >= end) return nullptr;
  const std::uint8_t type = *p++;
  known = type != no_offer;
  if (!known) return p;
  if (type > 2) return nullptr;
  bool ok = true;
  offer.type = static_cast<pricing::LibraryType>(type);
  offer.terms = {};
  offer.terms.min_order = static_cast<std::int64_t>(checked_varint(p, end, ok));
  offer.terms.attrition = static_cast<std::int64_t>(checked_varint(p, end, ok));
  offer.stock = static_cast<std::int64_t>(checked_varint(p, end, ok));
  const std::uint64_t tiers = checked_varint(p, end, ok);
  if (!ok || tiers > static_cast<std::uint64_t>(end - p) / 3) return nullptr;  // a tier takes 3 bytes at least
  offer.tiers.resize(tiers);
  for (auto& t : offer.tiers) {
    t.qty = static_cast<std::int64_t>(checked_varint(p, end, ok));
    const std::uint64_t m = checked_varint(p, end, ok);
    if (!ok || p >= end) return nullptr;
    const std::uint8_t k = *p++;
    if (k == raw_price) {
      if (end - p < 8) return nullptr;
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(*p++) << (8 * i);
      t.price = std::bit_cast<double>(bits);
    } else if (k <= 22) {
      t.price = static_cast<double>(m) / power_of_ten(k);
    } else {
      return nullptr;
    }
  }
  return ok ? p : nullptr;
}

}  // namespace derevu::catalogue
