// The backend protocol as data and pure functions: actions and their members, the request every
// caller builds and the backend reads, and the component record seen by the pricing module.
#include <gtest/gtest.h>

#include <map>

#include "protocol/actions.hpp"
#include "protocol/record.hpp"
#include "protocol/request.hpp"

namespace derevu::protocol {
namespace {

using pricing::LibraryType;

// Names are matched exactly, so case matters and an empty name is no action. action_members gives
// each action's accepted member names in sorted order.
TEST(ProtocolActions, NamesAndMembers) {
  // The same list is built into the error messages checked in ReadingTheActionOfABody, so renaming
  // or reordering actions changes both.
  EXPECT_EQ(action_names_text(), "search, category_search, list, categories, part, alternatives or health");
  for (auto action : {Action::Search, Action::CategorySearch, Action::List, Action::Categories, Action::Part,
                      Action::Alternatives, Action::Health}) {
    EXPECT_EQ(action_named(action_name(action)), action) << action_name(action);
  }
  EXPECT_EQ(action_named("Search"), std::nullopt);
  EXPECT_EQ(action_named(""), std::nullopt);

  // Copies the members range into a vector so that EXPECT_EQ can compare it with a list and print
  // it.
  auto members = [](Action a) {
    auto m = action_members(a);
    return std::vector<std::string_view>(m.begin(), m.end());
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(members(Action::Search), (V{"inStockOnly", "keyword", "libraryTypes", "limit", "quantity", "sort"}));
  EXPECT_EQ(members(Action::List),
            (V{"category", "inStockOnly", "libraryTypes", "limit", "quantity", "sort", "subcategory"}));
  EXPECT_EQ(members(Action::Part), (V{"partNumber", "quantity"}));
  EXPECT_TRUE(members(Action::Categories).empty());
  EXPECT_TRUE(members(Action::Health).empty());

  EXPECT_EQ(sort_named("price"), Sort::Price);
  EXPECT_EQ(sort_named("Price"), std::nullopt);
  EXPECT_EQ(sort_name(Sort::Stock), "stock");
  // Surrounding spaces and case are ignored, but only the protocol's own names are taken.
  EXPECT_EQ(library_type_named(" preferred "), LibraryType::Preferred);
  EXPECT_EQ(library_type_named("base"), std::nullopt) << "a dump's spelling, not the protocol's";
}

// Members are written in sorted order, and only those set in the request appear. A set but empty
// subcategory is still written. The limit 4294967295 goes out as given. Library types come out
// Basic before Extended whatever order they were given in.
TEST(ProtocolRequest, BodiesAreCompactWithSortedMembersAndOnlyWhatIsGiven) {
  struct Case {
    Request request;
    const char* body;
  } cases[] = {
      {{.action = Action::Search, .keyword = "LM317", .limit = 10, .in_stock_only = false},
       R"({"action":"search","inStockOnly":false,"keyword":"LM317","limit":10})"},
      {{.action = Action::List, .category = "X", .subcategory = "", .limit = 4294967295, .in_stock_only = true},
       R"({"action":"list","category":"X","inStockOnly":true,"limit":4294967295,"subcategory":""})"},
      {{.action = Action::Categories}, R"({"action":"categories"})"},
      {{.action = Action::Part, .part_number = "C8734"}, R"({"action":"part","partNumber":"C8734"})"},
      {{.action = Action::Part, .part_number = "C8734", .refine = {.quantity = 30}},
       R"({"action":"part","partNumber":"C8734","quantity":30})"},
      {{.action = Action::CategorySearch,
        .keyword = "10k",
        .category = "Resistors",
        .limit = 10,
        .in_stock_only = false,
        .refine = {.library_types = basic_and_preferred(), .quantity = 500, .sort = Sort::Price}},
       R"({"action":"category_search","category":"Resistors","inStockOnly":false,"keyword":"10k",)"
       R"("libraryTypes":["Basic","Preferred"],"limit":10,"quantity":500,"sort":"price"})"},
      {{.action = Action::Alternatives,
        .part_number = "C1",
        .refine = {.library_types = LibraryTypes{LibraryType::Extended, LibraryType::Basic}, .sort = Sort::Stock}},
       R"({"action":"alternatives","libraryTypes":["Basic","Extended"],"partNumber":"C1","sort":"stock"})"},
  };
  // compact_json makes the check byte-exact, spacing included.
  for (const auto& c : cases) EXPECT_EQ(util::compact_json(request_body(c.request)), c.body);
}

// read_action reports three failures apart: a body that is not an object, an action that is
// missing or null, and an action that names nothing known.
TEST(ProtocolRequest, ReadingTheActionOfABody) {
  struct Case {
    const char* body;
    std::expected<Action, std::string> read;
  } cases[] = {
      {R"({"action":"list"})", Action::List},
      {"[1]", std::unexpected("the request must be a JSON object with an \"action\"")},
      {"{}",
       std::unexpected("action is required (search, category_search, list, categories, part, alternatives or health)")},
      {R"({"action":null})",
       std::unexpected("action is required (search, category_search, list, categories, part, alternatives or health)")},
      {R"({"action":"buy"})", std::unexpected("unknown action \"buy\" (expected search, category_search, list, "
                                              "categories, part, alternatives or health)")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_action(util::Json::parse(c.body)), c.read) << c.body;
}

// Reads a request from a JSON body, or from a URL query given as name=value pairs.
std::expected<Request, std::string> from_json(Action action, const char* body) {
  const util::Json parsed = util::Json::parse(body);
  // JsonMembers gives read_request its view of the object's members. from_query below hands it the
  // same members through a lookup function.
  return read_request(action, JsonMembers(parsed));
}
std::expected<Request, std::string> from_query(Action action, std::map<std::string, std::string> query) {
  // The map is taken by value, so it outlives the lambda that captures it by reference for the
  // whole read_request call.
  return read_request(action, QueryMembers([&](std::string_view name) -> std::optional<std::string> {
                        // The map uses std::less<std::string>, so the string_view name is copied
                        // into a std::string for find.
                        auto it = query.find(std::string(name));
                        return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
                      }));
}

// The keyword is kept as sent, with its spaces. A limit of 500 comes back as max_limit.
// inStockOnly defaults to false, and libraryTypes stays unset when absent.
TEST(ProtocolRequest, ReadingDefaultsLimitsAndRefinements) {
  auto search = from_json(Action::Search, R"({"keyword":" 10k ","limit":500,"quantity":30,"sort":"price"})");
  ASSERT_TRUE(search) << search.error();
  EXPECT_EQ(search->keyword, " 10k ") << "kept as sent";
  EXPECT_EQ(search->limit, max_limit);
  EXPECT_EQ(search->in_stock_only, false);
  EXPECT_EQ(search->refine.quantity, 30u);
  EXPECT_EQ(search->refine.sort, Sort::Price);
  EXPECT_EQ(search->refine.library_types, std::nullopt);

  // Without a limit, the query form gets default_limit. A blank subcategory reads as none. "basic,
  // " gives only Basic, so the empty item after the comma is dropped and case is ignored.
  auto list = from_query(Action::List, {{"category", "Resistors"}, {"subcategory", " "}, {"libraryTypes", "basic, "}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->limit, default_limit);
  EXPECT_EQ(list->subcategory, std::nullopt) << "a blank subcategory is none";
  EXPECT_EQ(list->refine.library_types, LibraryTypes{LibraryType::Basic});

  // A part request takes only its quantity: a bad sort is ignored, not refused, and no limit is
  // set.
  auto part = from_json(Action::Part, R"({"partNumber":"C1525","quantity":30,"sort":"nonsense"})");
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(part->refine.quantity, 30u);
  EXPECT_EQ(part->refine.sort, std::nullopt) << "a part request reads only its quantity";
  EXPECT_EQ(part->limit, std::nullopt);

  // Quantity must be a whole number from 1 to 1000000000. Alternatives refuse any sort, a category
  // of only spaces counts as missing, and an unknown library type is named in the error.
  struct Refused {
    Action action;
    const char* body;
    const char* error;
  } refused[] = {
      {Action::Part, R"({"partNumber":"C1","quantity":0})", "quantity must be 1 or more"},
      {Action::Part, R"({"partNumber":"C1","quantity":1000000001})", "quantity is too large (at most 1000000000)"},
      {Action::Search, R"({"keyword":"x","quantity":1.5})", "quantity must be a whole number, 1 or more"},
      {Action::Alternatives, R"({"partNumber":"C1","sort":"price"})",
       "alternatives come Basic and Preferred first, then by stock; sort is not taken here"},
      {Action::CategorySearch, R"({"keyword":"x","category":"  "})", "category is required"},
      {Action::List, R"({"category":"R","libraryTypes":["Basic","Gold"]})",
       "libraryTypes: \"Gold\" is not Basic, Preferred or Extended"},
  };
  for (const auto& r : refused) EXPECT_EQ(from_json(r.action, r.body), std::unexpected(r.error)) << r.body;
  // In a query string, inStockOnly must be exactly true or false.
  EXPECT_EQ(from_query(Action::Search, {{"keyword", "x"}, {"inStockOnly", "yes"}}),
            std::unexpected("inStockOnly must be true or false"));
}

TEST(ProtocolRecord, WhatARecordOffers) {
  // The ladder is out of order and has one step whose qty is text, to check sorting and skipping.
  // It reads as (1, 1.0), (100, 0.5) and (1000, 0.25).
  const util::Json ladder =
      util::Json::array({util::Json{{"qty", 100}, {"price", 0.5}}, util::Json{{"qty", 1}, {"price", 1.0}},
                         util::Json{{"qty", 1000}, {"price", "$0.25"}}, util::Json{{"qty", "x"}, {"price", 9}}});
  struct Case {
    const char* name;
    util::Json record;
    std::vector<pricing::PriceTier> tiers;
  } cases[] = {
      {"steps sorted, a text price with a currency sign, a step that does not read skipped",
       util::Json{{"price_tiers", ladder}},
       {{1, 1.0}, {100, 0.5}, {1000, 0.25}}},
      {"qty_from and price_usd; a fraction counts from the next whole number",
       util::Json{{"price_tiers", util::Json::array({util::Json{{"qty_from", 2.5}, {"price_usd", 0.3}}})}},
       {{3, 0.3}}},
      {"no tiers: unit_price as text", util::Json{{"unit_price", "US$0.0042"}}, {{1, 0.0042}}},
      {"no price at all", util::Json{{"stock", 5}}, {}},
      {"a negative price is none", util::Json{{"unit_price", -1}}, {}},
      {"not a record", util::Json::array({1}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Offer offer = offer_of(c.record);
    // Checking the size first keeps the index below in range for both vectors.
    ASSERT_EQ(offer.tiers.size(), c.tiers.size());
    for (std::size_t i = 0; i < c.tiers.size(); ++i) {
      EXPECT_EQ(offer.tiers[i].qty, c.tiers[i].qty);
      // The prices are compared exactly; each is read straight from the record.
      EXPECT_EQ(offer.tiers[i].price, c.tiers[i].price);
    }
  }

  // The terms: from the backend's order when it priced the record, else from the record itself.
  const util::Json record{{"library_type", "Basic"}, {"min_order", 1}, {"mult", 5}};
  // Without an order member, the terms come from the record: mult becomes multiple, and attrition
  // defaults to 0.
  Offer plain = offer_of(record);
  EXPECT_EQ(plain.library_type, LibraryType::Basic);
  EXPECT_EQ(plain.terms.min_order, 1);
  EXPECT_EQ(plain.terms.multiple, 5);
  EXPECT_EQ(plain.terms.attrition, 0);
  util::Json priced = record;
  // With an order member, its terms replace the record's whole. The record's mult of 5 is not
  // kept: multiple falls back to 1, and min_order and attrition come from the order.
  priced["order"] = util::Json{{"quantity", 30}, {"order_quantity", 40}, {"min_order", 20}, {"attrition", 10}};
  Offer ordered = offer_of(priced);
  EXPECT_EQ(ordered.terms.min_order, 20);
  EXPECT_EQ(ordered.terms.multiple, 1);
  EXPECT_EQ(ordered.terms.attrition, 10);
  // An unknown library type reads as Extended.
  EXPECT_EQ(offer_of(util::Json{{"library_type", "gold"}}).library_type, LibraryType::Extended);
}

TEST(ProtocolRecord, TheOrderMember) {
  const pricing::OrderTerms terms{20, 25, 3};
  // The terms are min_order 20, multiple 25 and attrition 3, for a quantity of 1. The JSON shows
  // an order quantity of 25, which reaches the 10-unit step at 0.08: 25 × 0.08 = 2.0 line total.
  // This Basic part has no loading fee, so the total is also 2.0.
  auto price = pricing::price_order({{1, 0.1}, {10, 0.08}}, LibraryType::Basic, terms, 1);
  ASSERT_TRUE(price.has_value());
  EXPECT_EQ(util::compact_json(order_json(*price, terms)),
            R"({"attrition":3,"line_total":2.0,"loading_fee":0.0,"min_order":20,"multiple":25,)"
            R"("order_quantity":25,"quantity":1,"tier_qty":10,"total":2.0,"unit_price":0.08})");
  // Terms that are not known are left out.
  EXPECT_EQ(order_json(*price, {}).size(), 7u);
  // What the order says reads back as the terms it was priced with.
  util::Json record{{"order", order_json(*price, terms)}};
  // offer_of reads min_order, multiple and attrition back out of the order member that order_json
  // wrote.
  const Offer back = offer_of(record);
  EXPECT_EQ(back.terms.min_order, terms.min_order);
  EXPECT_EQ(back.terms.multiple, terms.multiple);
  EXPECT_EQ(back.terms.attrition, terms.attrition);
}

}  // namespace
}  // namespace derevu::protocol
