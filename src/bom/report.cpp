#include "bom/report.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "bom/package.hpp"
#include "pricing/pricing.hpp"
#include "protocol/record.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

std::string money_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// The members of a component record that a BOM line shows of its part.
util::Json part_summary(const util::Json& record) {
  util::Json out = util::Json::object();
  for (const char* name : {"mouser_pn", "mpn", "manufacturer", "description", "package", "library_type", "stock",
                           "product_url", "datasheet_url"}) {
    // Copied as the backend gave them, a null one too.
    if (record.is_object() && record.contains(name)) out[name] = record[name];
  }
  return out;
}

util::Json money_or_null(std::optional<double> value) { return value ? util::Json(*value) : util::Json(nullptr); }

std::uint64_t count_member(const util::Json& object, const char* name) {
  return util::whole_member(object, name).value_or(0);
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

LinePrice price_line(const util::Json& record, std::uint64_t needed) {
  const protocol::Offer offer = protocol::offer_of(record);
  if (needed == 0) {
    const pricing::PriceTier* single = pricing::tier_at(offer.tiers, 1);
    if (single == nullptr) return {};
    return {0, single->price, 0.0};
  }
  const auto quantity =
      static_cast<std::int64_t>(std::min<std::uint64_t>(needed, std::numeric_limits<std::int64_t>::max()));
  if (auto price = pricing::price_order(offer.tiers, offer.library_type, offer.terms, quantity)) {
    return {static_cast<std::uint64_t>(price->order_quantity), price->unit_price, price->line_total};
  }
  return {static_cast<std::uint64_t>(pricing::order_quantity(offer.tiers, offer.terms, quantity)), std::nullopt,
          std::nullopt};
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
    const util::Json* stock = util::find_member(part, "stock");
    const bool known = stock != nullptr && stock->is_number();
    j["stock"] = known ? *stock : util::Json(nullptr);
    const LinePrice price = price_line(part, needed);
    j["order_quantity"] = price.order_quantity;
    j["unit_price"] = money_or_null(price.unit_price);
    j["line_cost"] = money_or_null(price.line_cost);
    state = known && stock->get<double>() >= static_cast<double>(needed) ? LineState::Ok : LineState::LowStock;
    if (!known) note += std::string(note.empty() ? "" : "; ") + "the backend gives no stock for this part";
  } else {
    j["part"] = nullptr;
    if (!resolution.candidates.empty()) {
      state = LineState::Ambiguous;
      util::Json candidates = util::Json::array();
      for (const auto& c : resolution.candidates) {
        util::Json summary = part_summary(c);
        summary["unit_price"] = money_or_null(price_line(c, needed).unit_price);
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
  std::vector<double> line_costs;
  std::uint64_t unpriced = 0;
  std::set<std::string> extended;
  for (const auto& line : line_reports) {
    const util::Json* state_json = util::find_member(line, "state");
    const std::string state = state_json != nullptr && state_json->is_string() ? state_json->get<std::string>() : "";
    for (int s = 0; s < 4; ++s) {
      if (state == state_name(static_cast<LineState>(s))) ++states[s];
    }
    const util::Json* part = util::find_member(line, "part");
    if (part == nullptr || !part->is_object()) continue;
    const util::Json* cost = util::find_member(line, "line_cost");
    if (cost != nullptr && cost->is_number()) {
      line_costs.push_back(cost->get<double>());
    } else {
      ++unpriced;
    }
    // A part whose library type the backend does not give is counted as Extended: the fee is then
    // over- rather than under-estimated.
    const auto library = pricing::parse_library_type(util::text_member(*part, "library_type"));
    if (pricing::loading_fee(library) > 0) {
      const util::Json* number = util::find_member(*part, "mouser_pn");
      extended.insert(number != nullptr && number->is_string() ? number->get<std::string>()
                                                               : "line " + std::to_string(count_member(line, "line")));
    }
  }
  const double parts_cost = pricing::money_sum(line_costs);
  const double fee = pricing::extended_loading_fee_usd;
  const double fees = pricing::line_total(fee, static_cast<std::int64_t>(extended.size()));
  const double costs[] = {parts_cost, fees};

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
      {"loading_fee_per_extended_part", fee},
      {"loading_fees", fees},
      {"loading_fees_note", "an estimate: JLCPCB charges a loading fee for each unique Extended part; " +
                                money_text(fee) + " USD each is assumed"},
      {"total_cost", pricing::money_sum(costs)},
  };
  return util::Json{{"boards", options.boards},
                    {"basic_only", options.basic_only},
                    {"lines", line_reports},
                    {"skipped", std::move(skipped_json)},
                    {"totals", std::move(totals)}};
}

std::string report_summary(const util::Json& report) {
  const util::Json* totals = util::find_member(report, "totals");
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
    const util::Json* v = util::find_member(*totals, name);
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
  const util::Json* totals = util::find_member(report, "totals");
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
