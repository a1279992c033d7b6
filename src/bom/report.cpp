/*
 * Builds the JSON report of a checked BOM and reads it back as text. bom_report groups the
 * resolved lines into purchases once and maps each line to its purchase. From those it builds each
 * line's report, each purchase's report, the skipped lines and the totals, where money_json adds
 * the parts cost and the assembly service's setup and loading fees, also shared per board. With an
 * optimization, the optimized resolutions are grouped again, and their totals are subtracted from
 * the totals before to get what the run saves. report_summary and report_failure read only the
 * finished JSON, through the counts stored under each state's name.
 */
#include "bom/report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bom/kind.hpp"
#include "bom/package.hpp"
#include "pricing/assembly.hpp"
#include "pricing/pricing.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Every state, in the order its counts are stored. totals_json indexes a counting array by each
// state's numeric value and names the counts through this list, so a new state must be added here.
constexpr std::array<LineState, 5> all_states = {LineState::Ok, LineState::LowStock, LineState::NotFound,
                                                 LineState::Ambiguous, LineState::Mismatch};

// Fixed two-decimal text for the summary: 12.5 becomes "12.50".
std::string money_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// The members of a component record that a BOM line shows of its part.
util::Json part_summary(const util::Json& record) {
  // A record that is not an object yields an empty object. Members the record lacks are left out
  // rather than set to null.
  util::Json out = util::Json::object();
  for (const char* name : {"mouser_pn", "mpn", "manufacturer", "description", "category", "subcategory", "package",
                           "library_type", "stock", "product_url", "datasheet_url"}) {
    // Copied as the backend gave them, a null one too.
    if (record.is_object() && record.contains(name)) out[name] = record[name];
  }
  return out;
}

util::Json money_or_null(std::optional<double> value) { return value ? util::Json(*value) : util::Json(nullptr); }

// When util::whole_member gives nothing the count is 0, so report_summary can read totals that
// lack a member.
std::uint64_t count_member(const util::Json& object, const char* name) {
  return util::whole_member(object, name).value_or(0);
}

// A missing or non-numeric member counts as 0.0.
double number_member(const util::Json& object, const char* name) {
  const util::Json* v = util::find_member(object, name);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// An amount shared over `boards`, to four decimals (a fraction of a cent matters on a cheap board).
double per_board(double amount, std::uint64_t boards) {
  // Zero boards divides by 1; 10.00 over 3 boards gives 3.3333.
  return pricing::round_money(amount / static_cast<double>(std::max<std::uint64_t>(boards, 1)), 4);
}

// The report of line `self`.
util::Json line_json(std::size_t self, const Resolution& resolution, const Purchase* purchase,
                     const std::vector<BomLine>& lines, const CheckOptions& options) {
  const BomLine& line = lines[self];
  const LineAsk ask = line_ask(line);
  util::Json j = util::Json::object();
  j["line"] = line.line;
  j["designators"] = line.designators;
  j["quantity_per_board"] = line.quantity;
  // The line's own need for all boards, unlike the merged quantity of its purchase.
  j["quantity"] = line.quantity * options.boards;
  if (!line.value.empty()) j["value"] = line.value;
  if (!line.footprint.empty()) j["footprint"] = line.footprint;
  if (!line.lcsc.empty()) j["lcsc"] = line.lcsc;
  if (!line.mpn.empty()) j["mpn"] = line.mpn;
  if (!ask.package.empty()) j["package"] = ask.package;
  j["kind"] = kind_name(ask.kind);
  j["match"] = match_name(resolution.match);
  j["certain"] = resolution.certain;
  std::string note = resolution.note;
  if (resolution.part) {
    j["part"] = part_summary(*resolution.part);
    const util::Json* stock = util::find_member(*resolution.part, "stock");
    const bool known = stock != nullptr && stock->is_number();
    j["stock"] = known ? *stock : util::Json(nullptr);
    // The unit price comes from the purchase, so a merged line shows the price at the merged
    // quantity rather than at its own.
    j["unit_price"] = money_or_null(purchase != nullptr ? purchase->price.unit_price : std::nullopt);
    // The stock note joins any note the resolution already carries with "; ".
    if (!known) note += std::string(note.empty() ? "" : "; ") + "the backend gives no stock for this part";
    // merged_with lists the line numbers of the other lines in the same purchase, and only appears
    // when there are some.
    if (purchase != nullptr && purchase->lines.size() > 1) {
      util::Json others = util::Json::array();
      for (std::size_t i : purchase->lines) {
        if (i != self) others.push_back(lines[i].line);
      }
      j["merged_with"] = std::move(others);
    }
  } else {
    j["part"] = nullptr;
  }
  if (!resolution.candidates.empty()) {
    util::Json candidates = util::Json::array();
    for (const auto& c : resolution.candidates) {
      util::Json summary = part_summary(c);
      // Each candidate is priced at this line's own all-board quantity, since no candidate is
      // merged with other lines.
      summary["unit_price"] = money_or_null(price_line(c, line.quantity * options.boards).unit_price);
      candidates.push_back(std::move(summary));
    }
    j["candidates"] = std::move(candidates);
  }
  if (!resolution.mismatch.empty()) j["mismatch"] = resolution.mismatch;
  if (!line.quantity_note.empty()) j["quantity_note"] = line.quantity_note;
  j["state"] = state_name(line_state(resolution, purchase));
  if (!note.empty()) j["note"] = note;
  return j;
}

util::Json purchase_json(const Purchase& p, const std::vector<BomLine>& lines) {
  util::Json line_numbers = util::Json::array();
  std::vector<std::string> designators;
  // Line numbers and designators follow the purchase's lines in BOM order, with designators
  // concatenated line by line.
  for (std::size_t i : p.lines) {
    line_numbers.push_back(lines[i].line);
    designators.insert(designators.end(), lines[i].designators.begin(), lines[i].designators.end());
  }
  util::Json j = util::Json::object();
  j["part"] = p.number;
  j["mpn"] = util::text_member(p.part, "mpn");
  j["library_type"] = util::text_member(p.part, "library_type");
  j["lines"] = std::move(line_numbers);
  j["designators"] = designators;
  j["quantity_per_board"] = p.quantity_per_board;
  j["quantity"] = p.quantity;
  const util::Json* stock = util::find_member(p.part, "stock");
  j["stock"] = stock != nullptr && stock->is_number() ? *stock : util::Json(nullptr);
  j["order_quantity"] = p.price.order_quantity;
  j["unit_price"] = money_or_null(p.price.unit_price);
  j["cost"] = money_or_null(p.price.line_cost);
  // A purchase only takes the two stock states; match problems are reported on its lines.
  j["state"] = state_name(p.enough_stock ? LineState::Ok : LineState::LowStock);
  return j;
}

util::Json skipped_json(const std::vector<SkippedLine>& skipped) {
  util::Json out = util::Json::array();
  for (const auto& s : skipped) {
    util::Json j{{"line", s.line}, {"designators", s.designators}, {"reason", s.reason}};
    if (!s.value.empty()) j["value"] = s.value;
    out.push_back(std::move(j));
  }
  return out;
}

// The money of a set of purchases under an assembly service, for the run and per board.
util::Json money_json(const std::vector<Purchase>& purchases, const CheckOptions& options) {
  const pricing::AssemblyFees& fees = pricing::assembly_fees(options.assembly);
  std::vector<double> costs;
  std::uint64_t extended = 0, loaded = 0;
  for (const auto& p : purchases) {
    // An unpriced purchase adds nothing to the parts cost. The totals' unpriced_lines counts the
    // lines it affects.
    if (p.price.line_cost) costs.push_back(*p.price.line_cost);
    // A part whose library type the backend does not give counts as Extended: the fee is then
    // over- rather than under-estimated.
    const auto library = pricing::parse_library_type(util::text_member(p.part, "library_type"));
    if (library == pricing::LibraryType::Extended) ++extended;
    if (pricing::carries_loading_fee(options.assembly, library)) ++loaded;
  }
  const double parts_cost = pricing::money_sum(costs);
  // One loading fee per loaded unique part, not per placed piece: a loading fee of 3 over 4 loaded
  // purchases gives 12.
  const double loading_fees = pricing::line_total(fees.loading_fee, static_cast<std::int64_t>(loaded));
  const double assembly[] = {fees.setup_fee, loading_fees};
  // Parts 40.00, a setup fee of 8.00 and loading fees of 12.00 give assembly fees of 20.00 and a
  // total of 60.00.
  const double assembly_fees = pricing::money_sum(assembly);
  const double all[] = {parts_cost, assembly_fees};
  const double total = pricing::money_sum(all);
  // The per-board figures divide the run's figures by the board count, so the one setup fee is
  // spread over every board.
  return util::Json{
      {"currency", "USD"},
      {"unique_parts", purchases.size()},
      {"extended_parts", extended},
      {"parts_cost", parts_cost},
      {"assembly", pricing::assembly_name(options.assembly)},
      {"setup_fee", fees.setup_fee},
      {"loading_fee_per_part", fees.loading_fee},
      {"loaded_parts", loaded},
      {"loading_fees", loading_fees},
      {"assembly_fees", assembly_fees},
      {"total_cost", total},
      {"per_board", util::Json{{"parts_cost", per_board(parts_cost, options.boards)},
                               {"assembly_fees", per_board(assembly_fees, options.boards)},
                               {"total_cost", per_board(total, options.boards)}}},
  };
}

util::Json totals_json(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions,
                       const std::vector<Purchase>& purchases, std::size_t skipped, const CheckOptions& options) {
  // Unlike bom_report's line loop, this loop reads resolutions for every line, so it needs at
  // least as many resolutions as lines.
  const auto owner = purchase_of_lines(purchases, lines.size());
  std::array<std::uint64_t, all_states.size()> states{};
  std::uint64_t by_number = 0, by_value = 0, unpriced = 0, disagreements = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Resolution& r = resolutions[i];
    const Purchase* p = owner[i] ? &purchases[*owner[i]] : nullptr;
    // Each line counts in exactly one state.
    ++states[static_cast<std::size_t>(line_state(r, p))];
    // A line with a part counts as matched by number when its resolution is certain, otherwise as
    // matched by value.
    if (r.part) ++(r.certain ? by_number : by_value);
    // A line without a purchase, or whose purchase has no unit price, counts as unpriced.
    if (p == nullptr || !p->price.unit_price) ++unpriced;
    if (!lines[i].quantity_note.empty()) ++disagreements;
  }
  util::Json totals = money_json(purchases, options);
  totals["lines"] = lines.size();
  // Each state's count is stored under its state_name, which report_summary and report_failure
  // read back.
  for (LineState s : all_states) totals[std::string(state_name(s))] = states[static_cast<std::size_t>(s)];
  totals["skipped"] = skipped;
  totals["matched_by_number"] = by_number;
  totals["matched_by_value"] = by_value;
  totals["unpriced_lines"] = unpriced;
  totals["quantity_disagreements"] = disagreements;
  totals["fees_note"] = "JLCPCB's " + std::string(pricing::assembly_name(options.assembly)) +
                        " assembly: the setup fee of one side and the loading fee of each unique part it does not "
                        "hold on its machines, as listed in derevu's docs/bom.md; JLCPCB's own quote decides";
  return totals;
}

util::Json optimization_json(const Optimization& o, const std::vector<BomLine>& lines,
                             const std::vector<Purchase>& before, const std::vector<SkippedLine>& skipped,
                             const CheckOptions& options) {
  util::Json proposals = util::Json::array();
  for (const auto& p : o.proposals) {
    // p.purchase indexes the purchases before optimization, the same list that money_json is later
    // given as the totals before.
    const Purchase& from = before[p.purchase];
    util::Json line_numbers = util::Json::array();
    std::vector<std::string> designators;
    for (std::size_t i : from.lines) {
      line_numbers.push_back(lines[i].line);
      designators.insert(designators.end(), lines[i].designators.begin(), lines[i].designators.end());
    }
    util::Json to = part_summary(p.replacement);
    to["unit_price"] = money_or_null(p.price.unit_price);
    to["cost"] = money_or_null(p.price.line_cost);
    // The replacement's differences are copied only when its record has them.
    if (const util::Json* d = util::find_member(p.replacement, "differences")) to["differences"] = *d;
    util::Json was = part_summary(from.part);
    was["unit_price"] = money_or_null(from.price.unit_price);
    was["cost"] = money_or_null(from.price.line_cost);
    // Each proposal's savings are its own, priced alone. The run's savings below come from the
    // totals instead.
    proposals.push_back(util::Json{{"lines", std::move(line_numbers)},
                                   {"designators", designators},
                                   {"quantity", from.quantity},
                                   {"from", std::move(was)},
                                   {"to", std::move(to)},
                                   {"fee_saved", p.fee_saved},
                                   {"price_saved", p.price_saved},
                                   {"saved", p.saved},
                                   {"saved_per_board", per_board(p.saved, options.boards)}});
  }
  // What the whole run saves is the totals before less the totals after: a replacement that is
  // already another line's part joins that purchase (one order, one loading fee), which the
  // proposal, priced on its own, cannot know.
  const auto after = group_purchases(lines, o.resolutions, options.boards);
  // These totals describe the optimized run and are reported inside the optimization, leaving the
  // report's own totals unchanged.
  util::Json totals = totals_json(lines, o.resolutions, after, skipped.size(), options);
  const util::Json was = money_json(before, options);
  // Before less after, through money_sum: a total of 120.00 before and 112.50 after gives 7.50
  // saved.
  auto less = [&](const char* name) {
    const double both[] = {number_member(was, name), -number_member(totals, name)};
    return pricing::money_sum(both);
  };
  const double total_saved = less("total_cost");
  return util::Json{{"proposals", std::move(proposals)},
                    {"fee_saved", less("loading_fees")},
                    {"price_saved", less("parts_cost")},
                    {"saved", total_saved},
                    {"saved_per_board", per_board(total_saved, options.boards)},
                    {"totals", std::move(totals)}};
}

}  // namespace

// Mismatch, and any value outside the named states, falls through to "mismatch".
std::string_view state_name(LineState state) {
  switch (state) {
    case LineState::Ok:
      return "ok";
    case LineState::LowStock:
      return "low_stock";
    case LineState::NotFound:
      return "not_found";
    case LineState::Ambiguous:
      return "ambiguous";
    case LineState::Mismatch:
      break;
  }
  return "mismatch";
}

LineState line_state(const Resolution& resolution, const Purchase* purchase) {
  if (resolution.part) {
    // A mismatch outranks stock, so a part with a mismatch reports mismatch even when its stock
    // covers the need.
    if (!resolution.mismatch.empty()) return LineState::Mismatch;
    // With no purchase, or with stock short of the all-board quantity, the line is low_stock.
    return purchase != nullptr && purchase->enough_stock ? LineState::Ok : LineState::LowStock;
  }
  // With no part, candidates to choose from make the line ambiguous, and none make it not found.
  return resolution.candidates.empty() ? LineState::NotFound : LineState::Ambiguous;
}

util::Json bom_report(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions,
                      const std::vector<SkippedLine>& skipped, const CheckOptions& options,
                      const Optimization* optimization) {
  // The purchases are built once and shared by the line reports, the purchase reports, the totals
  // and the optimization, which treats them as the state before.
  const auto purchases = group_purchases(lines, resolutions, options.boards);
  const auto owner = purchase_of_lines(purchases, lines.size());
  util::Json line_reports = util::Json::array();
  // Lines beyond the resolutions get no report.
  for (std::size_t i = 0; i < lines.size() && i < resolutions.size(); ++i) {
    line_reports.push_back(line_json(i, resolutions[i], owner[i] ? &purchases[*owner[i]] : nullptr, lines, options));
  }
  util::Json purchase_reports = util::Json::array();
  for (const auto& p : purchases) purchase_reports.push_back(purchase_json(p, lines));
  util::Json report{{"boards", options.boards},
                    {"basic_only", options.basic_only},
                    {"assembly", pricing::assembly_name(options.assembly)},
                    {"lines", std::move(line_reports)},
                    {"purchases", std::move(purchase_reports)},
                    {"skipped", skipped_json(skipped)},
                    {"totals", totals_json(lines, resolutions, purchases, skipped.size(), options)}};
  if (optimization != nullptr)
    report["optimization"] = optimization_json(*optimization, lines, purchases, skipped, options);
  return report;
}

// Works only from the report's JSON, so absent counts read as 0 and a report without totals gives
// an empty text. 3 lines for 2 boards with 2 ok and 1 low_stock begin "3 BOM lines for 2 boards: 2
// ok, 1 low_stock".
std::string report_summary(const util::Json& report) {
  const util::Json* totals = util::find_member(report, "totals");
  if (totals == nullptr) return {};
  const std::uint64_t lines = count_member(*totals, "lines");
  const std::uint64_t boards = count_member(report, "boards");
  std::string text = std::to_string(lines) + (lines == 1 ? " BOM line for " : " BOM lines for ") +
                     std::to_string(boards) + (boards == 1 ? " board: " : " boards: ") +
                     std::to_string(count_member(*totals, "ok")) + " ok";
  // States with a zero count are left out, while the ok count always appears.
  for (const char* state : {"low_stock", "not_found", "ambiguous", "mismatch"}) {
    if (auto n = count_member(*totals, state)) text += ", " + std::to_string(n) + " " + state;
  }
  const std::uint64_t by_number = count_member(*totals, "matched_by_number");
  const std::uint64_t by_value = count_member(*totals, "matched_by_value");
  if (by_number + by_value > 0) {
    text += "; parts matched " + std::to_string(by_number) + " by number, " + std::to_string(by_value) + " by value";
    // The review hint is added only when some part was matched by value.
    if (by_value > 0) text += " (review those)";
  }
  if (auto n = count_member(*totals, "skipped")) {
    text += "; " + std::to_string(n) + (n == 1 ? " line" : " lines") + " skipped (DNP or no part)";
  }
  auto money = [&](const char* name) { return money_text(number_member(*totals, name)); };
  const std::uint64_t loaded = count_member(*totals, "loaded_parts");
  text += "; parts cost " + money("parts_cost") + " USD + " + util::text_member(*totals, "assembly") + " assembly " +
          money("assembly_fees") + " USD (setup " + money("setup_fee") + ", " + std::to_string(loaded) +
          (loaded == 1 ? " loading fee " : " loading fees ") + money("loading_fees") + ") = " + money("total_cost") +
          " USD";
  // The per-board total is added only for more than one board.
  if (boards > 1) {
    if (const util::Json* each = util::find_member(*totals, "per_board")) {
      text += ", " + money_text(number_member(*each, "total_cost")) + " USD a board";
    }
  }
  if (auto n = count_member(*totals, "unpriced_lines")) {
    text += "; " + std::to_string(n) + (n == 1 ? " line" : " lines") + " without a price";
  }
  if (auto n = count_member(*totals, "quantity_disagreements")) {
    text +=
        "; " + std::to_string(n) + (n == 1 ? " quantity disagrees" : " quantities disagree") + " with the designators";
  }
  if (const util::Json* o = util::find_member(report, "optimization")) {
    // A missing proposals member counts as zero replacements.
    const std::size_t proposals = util::find_member(*o, "proposals") ? (*o)["proposals"].size() : 0;
    text += "; --optimize: " + std::to_string(proposals) + (proposals == 1 ? " replacement" : " replacements") +
            " save " + money_text(number_member(*o, "saved")) + " USD";
    if (boards > 1) text += " (" + money_text(number_member(*o, "saved_per_board")) + " a board)";
  }
  return text;
}

std::optional<std::string> report_failure(const util::Json& report) {
  const util::Json* totals = util::find_member(report, "totals");
  if (totals == nullptr) return std::nullopt;
  const std::uint64_t lines = count_member(*totals, "lines");
  // Lines not ok are the lines less the ok count, clamped so that an ok count above the line count
  // gives 0 rather than wrapping.
  const std::uint64_t bad = lines - std::min(lines, count_member(*totals, "ok"));
  if (bad == 0) return std::nullopt;
  // 5 lines with 3 ok, 1 low_stock and 1 not_found give "2 of 5 BOM lines cannot be built as they
  // stand: 1 low_stock, 1 not_found".
  std::string text = std::to_string(bad) + " of " + std::to_string(lines) + " BOM lines cannot be built as they stand:";
  bool first = true;
  for (const char* state : {"low_stock", "not_found", "ambiguous", "mismatch"}) {
    if (auto n = count_member(*totals, state)) {
      // The first listed state follows the colon after a space, and later ones follow a comma.
      text += std::string(first ? " " : ", ") + std::to_string(n) + " " + state;
      first = false;
    }
  }
  return text;
}

}  // namespace derevu::bom
