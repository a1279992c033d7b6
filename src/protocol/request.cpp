/*
 * Turns the members of a request, from a JSON body or a URL query, into a checked `Request`, and
 * turns a `Request` back into its JSON body. `read_action` picks the action from a body.
 * `read_request` then hands the chosen `Members` reader to `read_members`, which reads each member
 * the action takes in a fixed order and stops at the first fault text. The two `Members` readers
 * differ only in how a raw value becomes a text, number, flag or list. Every range and wording
 * check above them is shared, so a body and a URL get the same 400 texts.
 */
#include "protocol/request.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace derevu::protocol {

namespace {

// The value read, or the text of the 400 answer that refuses it.
template <typename T>
using Read = std::expected<T, std::string>;

// Puts the member name before the fault, so ("keyword", "is required") gives "keyword is
// required".
std::string named(std::string_view name, std::string_view fault) {
  return std::string(name) + " " + std::string(fault);
}

// Items of a comma-separated text, trimmed, empty ones dropped.
std::vector<std::string> comma_items(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // The `<=` lets the item after the last comma be read. For "a, ,b" the cuts are "a", " " and
  // "b"; the blank one is dropped, giving {"a", "b"}. When no comma remains, the cut runs to the
  // end and `from` passes the size, which ends the loop. An empty text gives no items.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = util::trim(text.substr(from, comma - from), " ");
    if (!item.empty()) out.emplace_back(item);
    from = comma + 1;
  }
  return out;
}

// A text member that must be present and hold more than white space.
Read<std::string> required_text(const Members& members, std::string_view name) {
  auto value = members.text(name);
  if (!value) return std::unexpected(value.error());
  // Blankness is judged on the Unicode-trimmed text, but the length limit and the kept value use
  // the text as sent, spaces included.
  if (!*value || util::trim_unicode_space(**value).empty()) return std::unexpected(named(name, "is required"));
  if ((*value)->size() > max_text_bytes) {
    return std::unexpected(named(name, "is too long (at most " + std::to_string(max_text_bytes) + " bytes)"));
  }
  return **value;
}

Read<std::optional<LibraryTypes>> library_types(const Members& members) {
  auto items = members.texts("libraryTypes");
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<LibraryTypes>();
  LibraryTypes types;
  // The set keeps each type once, so "Basic,Basic" reads as one type; the first unknown name
  // refuses the whole list.
  for (const auto& item : **items) {
    auto type = library_type_named(item);
    if (!type) {
      return std::unexpected("libraryTypes: \"" + util::utf8_lossy(item) + "\" is not Basic, Preferred or Extended");
    }
    types.insert(*type);
  }
  // A list that is given but has no items, such as [] or " , ", is refused rather than read as
  // absent.
  if (types.empty())
    return std::unexpected(std::string("libraryTypes must name at least one of Basic, Preferred, Extended"));
  return std::optional<LibraryTypes>(std::move(types));
}

Read<std::optional<std::uint64_t>> quantity(const Members& members) {
  auto value = members.whole("quantity");
  // Any fault of the reader, a string and a negative number alike, gets this one quantity text, so
  // it says 1 or more rather than the reader's 0 or more.
  if (!value) return std::unexpected(std::string("quantity must be a whole number, 1 or more"));
  if (*value && **value == 0) return std::unexpected(std::string("quantity must be 1 or more"));
  if (*value && **value > max_quantity) {
    return std::unexpected("quantity is too large (at most " + std::to_string(max_quantity) + ")");
  }
  return *value;
}

Read<std::optional<Sort>> sort(const Members& members) {
  auto value = members.text("sort");
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<Sort>();
  auto order = sort_named(**value);
  if (!order) return std::unexpected(std::string("sort must be \"stock\" or \"price\""));
  return order;
}

// Reads the refinements in the order libraryTypes, quantity, sort; the first fault is the one
// answered.
Read<Refine> refine(const Members& members) {
  Refine r;
  auto types = library_types(members);
  if (!types) return std::unexpected(types.error());
  r.library_types = std::move(*types);
  auto q = quantity(members);
  if (!q) return std::unexpected(q.error());
  r.quantity = *q;
  auto s = sort(members);
  if (!s) return std::unexpected(s.error());
  r.sort = *s;
  return r;
}

// `limit` (default, cut to the most) and `inStockOnly` (false when absent).
std::optional<std::string> read_paging(const Members& members, Request& request) {
  auto limit = members.whole("limit");
  if (!limit) return limit.error();
  // A limit above `max_limit` is cut, not refused, and an absent one becomes `default_limit`.
  // After this step `limit` and `inStockOnly` are always set, so `request_body` always sends them.
  request.limit = std::min<std::uint64_t>(limit->value_or(default_limit), max_limit);
  auto stock = members.flag("inStockOnly");
  if (!stock) return stock.error();
  request.in_stock_only = stock->value_or(false);
  return std::nullopt;
}

// Reads one required text member into `slot`; the fault, if any.
std::optional<std::string> read_required(const Members& members, std::string_view name,
                                         std::optional<std::string>& slot) {
  auto value = required_text(members, name);
  if (!value) return value.error();
  slot = std::move(*value);
  return std::nullopt;
}

// Search and category search need keyword (and category), list needs category, and alternatives
// need partNumber; these four then go on to paging and refinements. A part request reads its
// quantity alone and returns, leaving library types and sort absent. Categories and health read
// nothing.
std::optional<std::string> read_members(Action action, const Members& members, Request& request) {
  switch (action) {
    case Action::Search:
    case Action::CategorySearch:
      if (auto fault = read_required(members, "keyword", request.keyword)) return fault;
      if (action == Action::CategorySearch) {
        if (auto fault = read_required(members, "category", request.category)) return fault;
      }
      break;
    case Action::List: {
      if (auto fault = read_required(members, "category", request.category)) return fault;
      auto subcategory = members.text("subcategory");
      if (!subcategory) return subcategory.error();
      // A blank subcategory is taken as absent rather than refused.
      if (*subcategory && !util::trim_unicode_space(**subcategory).empty()) request.subcategory = **subcategory;
      break;
    }
    case Action::Part: {
      if (auto fault = read_required(members, "partNumber", request.part_number)) return fault;
      auto q = quantity(members);
      if (!q) return q.error();
      request.refine.quantity = *q;
      return std::nullopt;
    }
    case Action::Alternatives:
      if (auto fault = read_required(members, "partNumber", request.part_number)) return fault;
      break;
    case Action::Categories:
    case Action::Health:
      return std::nullopt;
  }
  if (auto fault = read_paging(members, request)) return fault;
  auto r = refine(members);
  if (!r) return r.error();
  request.refine = std::move(*r);
  // This runs after the whole refinement is read, so a bad libraryTypes or quantity is answered
  // first; sorting by stock is still accepted.
  if (action == Action::Alternatives && request.refine.sort == Sort::Price) {
    return "alternatives come Basic and Preferred first, then by stock; sort is not taken here";
  }
  return std::nullopt;
}

}  // namespace

util::Json request_body(const Request& request) {
  // Each optional member goes in only when it is set; an absent one is left out rather than sent
  // as null.
  util::Json body{{"action", action_name(request.action)}};
  if (request.keyword) body["keyword"] = *request.keyword;
  if (request.category) body["category"] = *request.category;
  if (request.subcategory) body["subcategory"] = *request.subcategory;
  if (request.part_number) body["partNumber"] = *request.part_number;
  if (request.limit) body["limit"] = *request.limit;
  if (request.in_stock_only) body["inStockOnly"] = *request.in_stock_only;
  const Refine& refine = request.refine;
  if (refine.library_types) {
    util::Json names = util::Json::array();
    // The names are written in the set's own iteration order.
    for (auto type : *refine.library_types) names.push_back(pricing::library_type_name(type));
    body["libraryTypes"] = std::move(names);
  }
  if (refine.quantity) body["quantity"] = *refine.quantity;
  if (refine.sort) body["sort"] = sort_name(*refine.sort);
  return body;
}

std::expected<std::optional<std::string>, std::string> JsonMembers::text(std::string_view name) const {
  const util::Json* value = util::find_member(body_, name);
  // A name that `find_member` does not find is absent, not a fault.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(named(name, "must be a string"));
  return value->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> JsonMembers::whole(std::string_view name) const {
  const util::Json* value = util::find_member(body_, name);
  if (value == nullptr) return std::optional<std::uint64_t>();
  // `util::whole_number` decides what counts; anything it refuses is a fault, not absent.
  if (auto number = util::whole_number(*value)) return number;
  return std::unexpected(named(name, "must be a whole number, 0 or more"));
}

std::expected<std::optional<bool>, std::string> JsonMembers::flag(std::string_view name) const {
  const util::Json* value = util::find_member(body_, name);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return std::unexpected(named(name, "must be true or false"));
  return value->get<bool>();
}

std::expected<std::optional<std::vector<std::string>>, std::string> JsonMembers::texts(std::string_view name) const {
  const util::Json* value = util::find_member(body_, name);
  if (value == nullptr) return std::optional<std::vector<std::string>>();
  // A single string is split on commas as in a URL, so "Basic, Preferred" and
  // ["Basic","Preferred"] read alike.
  if (value->is_string()) return comma_items(value->get_ref<const std::string&>());
  const auto refused = std::unexpected(named(name, "must be a list of strings"));
  if (!value->is_array()) return refused;
  std::vector<std::string> items;
  for (const auto& item : *value) {
    // One item that is not a string refuses the whole list; no partial list is returned.
    if (!item.is_string()) return refused;
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::expected<std::optional<std::string>, std::string> QueryMembers::text(std::string_view name) const {
  auto value = lookup_(name);
  // Only checks that the bytes are UTF-8; an empty value comes back as an empty text, not as
  // absent.
  if (value && !util::is_valid_utf8(*value)) return std::unexpected(named(name, "must be UTF-8 text"));
  return value;
}

std::expected<std::optional<std::uint64_t>, std::string> QueryMembers::whole(std::string_view name) const {
  auto value = lookup_(name);
  // An empty parameter, as in "limit=", counts as absent here, unlike in `text`.
  if (!value || value->empty()) return std::optional<std::uint64_t>();
  auto number = util::parse_decimal(*value, UINT64_MAX);
  if (!number) return std::unexpected(named(name, "must be a whole number, 0 or more"));
  return std::optional<std::uint64_t>(*number);
}

std::expected<std::optional<bool>, std::string> QueryMembers::flag(std::string_view name) const {
  auto value = lookup_(name);
  if (!value || value->empty()) return std::optional<bool>();
  // Only these four exact spellings are read; "True" or "yes" is a fault.
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return std::unexpected(named(name, "must be true or false"));
}

std::expected<std::optional<std::vector<std::string>>, std::string> QueryMembers::texts(std::string_view name) const {
  auto value = text(name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::vector<std::string>>();
  // Goes through `text`, so the UTF-8 check applies before the split on commas.
  return comma_items(**value);
}

std::expected<Action, std::string> read_action(const util::Json& body) {
  if (!body.is_object()) return std::unexpected(std::string("the request must be a JSON object with an \"action\""));
  const util::Json* name = util::find_member(body, "action");
  if (name == nullptr || !name->is_string()) {
    return std::unexpected("action is required (" + action_names_text() + ")");
  }
  const std::string& text = name->get_ref<const std::string&>();
  if (auto action = action_named(text)) return *action;
  // `utf8_lossy` keeps the echoed name valid UTF-8 in the answer text.
  return std::unexpected("unknown action \"" + util::utf8_lossy(text) + "\" (expected " + action_names_text() + ")");
}

std::expected<Request, std::string> read_request(Action action, const Members& members) {
  Request request;
  request.action = action;
  // The request is returned only when every member reads; on a fault the partly filled request is
  // dropped.
  if (auto fault = read_members(action, members, request)) return std::unexpected(std::move(*fault));
  return request;
}

}  // namespace derevu::protocol
