#include "bom/report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "bom/package.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Money is kept to a hundredth of a cent: passives cost fractions of a cent each.
double round_money(double value) { return std::round(value * 10000.0) / 10000.0; }

std::string money_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// A price written as a number or as text ("0.0011", "$0.0011", "US$0.5").
std::optional<double> price_value(const util::Json& value) {
  if (value.is_number()) {
    double v = value.get<double>();
    return v >= 0 && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
    text.remove_prefix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

const util::Json* member(const util::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_member(const util::Json& object, const char* name) {
  const util::Json* v = member(object, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// The members of a component record that a BOM line shows of its part.
util::Json part_summary(const util::Json& record) {
  util::Json out = util::Json::object();
  for (const char* name : {"mouser_pn", "mpn", "manufacturer", "description", "package", "library_type", "stock",
                           "product_url", "datasheet_url"}) {
    if (const util::Json* v = member(record, name)) out[name] = *v;
  }
  return out;
}

util::Json money_or_null(std::optional<double> value) { return value ? util::Json(*value) : util::Json(nullptr); }

std::uint64_t count_member(const util::Json& object, const char* name) {
  return whole_member(object, name).value_or(0);
}

}  // namespace

std::string_view state_name(LineState state) {
  switch (state) {
    case LineState::Ok:
      return "ok";
    case LineState::LowStock:
      return "low_stock";
    case LineState::NotFound:
      return "not_found";
    case LineState::Ambiguous:
      break;
  }
  return "ambiguous";
}

std::optional<double> price_at(const util::Json& record, std::uint64_t quantity) {
  struct Tier {
    double qty;
    double price;
  };
  std::vector<Tier> tiers;
  if (const util::Json* list = member(record, "price_tiers"); list != nullptr && list->is_array()) {
    for (const auto& t : *list) {
      const util::Json* qty = member(t, "qty");
      if (qty == nullptr) qty = member(t, "qty_from");
      const util::Json* price = member(t, "price");
      if (price == nullptr) price = member(t, "price_usd");
      if (qty == nullptr || !qty->is_number() || price == nullptr) continue;
      if (auto p = price_value(*price)) tiers.push_back({qty->get<double>(), *p});
    }
  }
  if (tiers.empty()) {
    const util::Json* unit = member(record, "unit_price");
    return unit != nullptr ? price_value(*unit) : std::nullopt;
  }
  std::stable_sort(tiers.begin(), tiers.end(), [](const Tier& a, const Tier& b) { return a.qty < b.qty; });
  double price = tiers.front().price;
  for (const auto& t : tiers) {
    if (t.qty <= static_cast<double>(quantity)) price = t.price;
  }
  return price;
}

std::uint64_t order_quantity(const util::Json& record, std::uint64_t needed) {
  if (needed == 0) return 0;
  std::uint64_t quantity = std::max<std::uint64_t>(needed, whole_member(record, "min_order").value_or(1));
  const std::uint64_t mult = std::max<std::uint64_t>(1, whole_member(record, "mult").value_or(1));
  if (quantity % mult != 0) quantity += mult - quantity % mult;
  return quantity;
}

util::Json line_report(const BomLine& line, const Resolution& resolution, const CheckOptions& options) {
  const std::uint64_t needed = line.quantity * options.boards;
  util::Json j = util::Json::object();
  j["line"] = line.line;
  j["designators"] = line.designators;
  j["quantity_per_board"] = line.quantity;
  j["quantity"] = needed;
  if (!line.value.empty()) j["value"] = line.value;
  if (!line.footprint.empty()) j["footprint"] = line.footprint;
  if (!line.lcsc.empty()) j["lcsc"] = line.lcsc;
  if (!line.mpn.empty()) j["mpn"] = line.mpn;
  if (auto package = package_from_footprint(line.footprint); !package.empty()) j["package"] = package;
  j["match"] = match_name(resolution.match);
  j["certain"] = resolution.certain;
  std::string note = resolution.note;

  LineState state = LineState::NotFound;
  if (resolution.part) {
    const util::Json& part = *resolution.part;
    j["part"] = part_summary(part);
    const util::Json* stock = member(part, "stock");
    const bool known = stock != nullptr && stock->is_number();
    j["stock"] = known ? *stock : util::Json(nullptr);
    const std::uint64_t order = order_quantity(part, needed);
    const auto unit = price_at(part, std::max<std::uint64_t>(order, 1));
    j["order_quantity"] = order;
    j["unit_price"] = money_or_null(unit);
    j["line_cost"] =
        money_or_null(unit ? std::optional<double>(round_money(*unit * static_cast<double>(order))) : std::nullopt);
    state = known && stock->get<double>() >= static_cast<double>(needed) ? LineState::Ok : LineState::LowStock;
    if (!known) note += std::string(note.empty() ? "" : "; ") + "the backend gives no stock for this part";
  } else {
    j["part"] = nullptr;
    if (!resolution.candidates.empty()) {
      state = LineState::Ambiguous;
      util::Json candidates = util::Json::array();
      for (const auto& c : resolution.candidates) {
        util::Json summary = part_summary(c);
        summary["unit_price"] = money_or_null(price_at(c, std::max<std::uint64_t>(order_quantity(c, needed), 1)));
        candidates.push_back(std::move(summary));
      }
      j["candidates"] = std::move(candidates);
    }
  }
  j["state"] = state_name(state);
  if (!note.empty()) j["note"] = note;
  return j;
}

util::Json bom_report(const std::vector<util::Json>& line_reports, const std::vector<SkippedLine>& skipped,
                      const CheckOptions& options) {
  std::uint64_t states[4] = {0, 0, 0, 0};
  double parts_cost = 0;
  std::uint64_t unpriced = 0;
  std::set<std::string> extended;
  for (const auto& line : line_reports) {
    const util::Json* state_json = member(line, "state");
    const std::string state = state_json != nullptr && state_json->is_string() ? state_json->get<std::string>() : "";
    for (int s = 0; s < 4; ++s) {
      if (state == state_name(static_cast<LineState>(s))) ++states[s];
    }
    const util::Json* part = member(line, "part");
    if (part == nullptr || !part->is_object()) continue;
    const util::Json* cost = member(line, "line_cost");
    if (cost != nullptr && cost->is_number()) {
      parts_cost += cost->get<double>();
    } else {
      ++unpriced;
    }
    const util::Json* type = member(*part, "library_type");
    const std::string library = type != nullptr && type->is_string() ? util::lower_ascii(type->get<std::string>()) : "";
    // A part whose library type the backend does not give is counted as Extended: the fee is then
    // over- rather than under-estimated.
    if (library != "basic" && library != "preferred") {
      const util::Json* number = member(*part, "mouser_pn");
      extended.insert(number != nullptr && number->is_string() ? number->get<std::string>()
                                                               : "line " + std::to_string(count_member(line, "line")));
    }
  }
  parts_cost = round_money(parts_cost);
  const double fees = round_money(static_cast<double>(extended.size()) * loading_fee_estimate_usd);

  util::Json skipped_json = util::Json::array();
  for (const auto& s : skipped) {
    util::Json j{{"line", s.line}, {"designators", s.designators}};
    if (!s.value.empty()) j["value"] = s.value;
    skipped_json.push_back(std::move(j));
  }
  util::Json totals{
      {"lines", line_reports.size()},
      {"ok", states[0]},
      {"low_stock", states[1]},
      {"not_found", states[2]},
      {"ambiguous", states[3]},
      {"skipped", skipped.size()},
      {"currency", "USD"},
      {"parts_cost", parts_cost},
      {"unpriced_lines", unpriced},
      {"extended_parts", extended.size()},
      {"loading_fee_per_extended_part", loading_fee_estimate_usd},
      {"loading_fees", fees},
      {"loading_fees_note", "an estimate: JLCPCB charges a loading fee for each unique Extended part; " +
                                money_text(loading_fee_estimate_usd) + " USD each is assumed"},
      {"total_cost", round_money(parts_cost + fees)},
  };
  return util::Json{{"boards", options.boards},
                    {"basic_only", options.basic_only},
                    {"lines", line_reports},
                    {"skipped", std::move(skipped_json)},
                    {"totals", std::move(totals)}};
}

std::string report_summary(const util::Json& report) {
  const util::Json* totals = member(report, "totals");
  if (totals == nullptr) return {};
  const std::uint64_t lines = count_member(*totals, "lines");
  const std::uint64_t boards = count_member(report, "boards");
  std::string text = std::to_string(lines) + (lines == 1 ? " BOM line for " : " BOM lines for ") +
                     std::to_string(boards) + (boards == 1 ? " board: " : " boards: ") +
                     std::to_string(count_member(*totals, "ok")) + " ok";
  for (const char* state : {"low_stock", "not_found", "ambiguous"}) {
    if (auto n = count_member(*totals, state)) text += ", " + std::to_string(n) + " " + state;
  }
  auto money = [&](const char* name) {
    const util::Json* v = member(*totals, name);
    return money_text(v != nullptr && v->is_number() ? v->get<double>() : 0.0);
  };
  const std::uint64_t extended = count_member(*totals, "extended_parts");
  text += "; parts cost " + money("parts_cost") + " USD + loading fees " + money("loading_fees") + " USD (" +
          std::to_string(extended) + (extended == 1 ? " Extended part" : " Extended parts") +
          ", estimated) = " + money("total_cost") + " USD";
  if (auto n = count_member(*totals, "unpriced_lines")) {
    text += "; " + std::to_string(n) + (n == 1 ? " line" : " lines") + " without a price";
  }
  if (auto n = count_member(*totals, "skipped")) {
    text += "; " + std::to_string(n) + (n == 1 ? " DNP line" : " DNP lines") + " skipped";
  }
  return text;
}

std::optional<std::string> report_failure(const util::Json& report) {
  const util::Json* totals = member(report, "totals");
  if (totals == nullptr) return std::nullopt;
  const std::uint64_t lines = count_member(*totals, "lines");
  const std::uint64_t bad = lines - std::min(lines, count_member(*totals, "ok"));
  if (bad == 0) return std::nullopt;
  std::string text = std::to_string(bad) + " of " + std::to_string(lines) + " BOM lines cannot be built as they stand:";
  bool first = true;
  for (const char* state : {"low_stock", "not_found", "ambiguous"}) {
    if (auto n = count_member(*totals, state)) {
      text += std::string(first ? " " : ", ") + std::to_string(n) + " " + state;
      first = false;
    }
  }
  return text;
}

}  // namespace derevu::bom
