#pragma once
// A request of the backend protocol as one plain value: built by every caller that sends one (the
// query commands, the MCP tools, the BOM check) and read by the backend (`derevu serve`) from a JSON
// body or a URL query, with the texts of its 400 answers. Pure.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/actions.hpp"
#include "util/json.hpp"

namespace derevu::protocol {

/// What narrows, prices and orders the answer of a query action. Each member is sent only when
/// given, so a request without them is the one it always was.
struct Refine {
  std::optional<LibraryTypes> library_types{};  ///< `libraryTypes`: only parts of these types
  std::optional<std::uint64_t> quantity{};      ///< `quantity`: price each part at this quantity (1 or more)
  std::optional<Sort> sort{};                   ///< `sort`; absent means by stock
};

/// One request. A member is sent only when it is given; which ones an action takes is
/// `action_members`.
struct Request {
  Action action = Action::Search;
  std::optional<std::string> keyword{};
  std::optional<std::string> category{};
  std::optional<std::string> subcategory{};
  std::optional<std::string> part_number{};  ///< `partNumber`
  std::optional<std::uint64_t> limit{};
  std::optional<bool> in_stock_only{};  ///< `inStockOnly`
  Refine refine{};
};

/// The action object of `request`: `action` and every member given, a set of library types as the
/// list of their names (Basic, Preferred, Extended order). Sent as `util::compact_json` writes it,
/// with sorted members.
util::Json request_body(const Request& request);

/// The members of one request, whichever way they came: a JSON body or the query of a GET URL. Each
/// reader answers nothing for an absent member (a null one in JSON, an empty one in a URL), the
/// value when it fits, else the text of the 400 answer, which names the member.
class Members {
 public:
  virtual ~Members() = default;
  /// A text: "{name} must be a string" ("{name} must be UTF-8 text" in a URL).
  virtual std::expected<std::optional<std::string>, std::string> text(std::string_view name) const = 0;
  /// A whole number from 0: "{name} must be a whole number, 0 or more".
  virtual std::expected<std::optional<std::uint64_t>, std::string> whole(std::string_view name) const = 0;
  /// true or false (also 1 or 0 in a URL): "{name} must be true or false".
  virtual std::expected<std::optional<bool>, std::string> flag(std::string_view name) const = 0;
  /// A list of texts: a JSON array of strings, or one text of comma-separated items (trimmed, the
  /// empty ones dropped): "{name} must be a list of strings".
  virtual std::expected<std::optional<std::vector<std::string>>, std::string> texts(std::string_view name) const = 0;
};

/// The members of a JSON body (an object; it must outlive the reader).
class JsonMembers final : public Members {
 public:
  explicit JsonMembers(const util::Json& body) : body_(body) {}
  std::expected<std::optional<std::string>, std::string> text(std::string_view name) const override;
  std::expected<std::optional<std::uint64_t>, std::string> whole(std::string_view name) const override;
  std::expected<std::optional<bool>, std::string> flag(std::string_view name) const override;
  std::expected<std::optional<std::vector<std::string>>, std::string> texts(std::string_view name) const override;

 private:
  const util::Json& body_;
};

/// The members of a URL query, through `lookup`: the first parameter of that name, decoded.
class QueryMembers final : public Members {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
  explicit QueryMembers(Lookup lookup) : lookup_(std::move(lookup)) {}
  std::expected<std::optional<std::string>, std::string> text(std::string_view name) const override;
  std::expected<std::optional<std::uint64_t>, std::string> whole(std::string_view name) const override;
  std::expected<std::optional<bool>, std::string> flag(std::string_view name) const override;
  std::expected<std::optional<std::vector<std::string>>, std::string> texts(std::string_view name) const override;

 private:
  Lookup lookup_;
};

/// The action a POSTed JSON body names: "the request must be a JSON object with an \"action\"" when
/// it is not an object, "action is required ({action_names_text})" when its `action` is missing or
/// not a string, "unknown action \"{name}\" (expected {action_names_text})" for a name no action has.
std::expected<Action, std::string> read_action(const util::Json& body);

/// The request of `action` read from `members`, each member checked in this order, the first fault
/// answered:
/// - `keyword`, `category`, `partNumber` where the action takes them: present, not blank, at most
///   `max_text_bytes` ("{name} is required", "{name} is too long (at most 256 bytes)"), kept as
///   sent; `subcategory` (list) kept only when it is not blank;
/// - `limit`: `default_limit` when absent, cut to `max_limit`; `inStockOnly`: false when absent;
/// - `libraryTypes`: at least one of Basic, Preferred, Extended ("libraryTypes: \"{item}\" is not
///   Basic, Preferred or Extended", "libraryTypes must name at least one of Basic, Preferred,
///   Extended"); `quantity` from 1 to `max_quantity` ("quantity must be a whole number, 1 or more",
///   "quantity must be 1 or more", "quantity is too large (at most 1000000000)"); `sort` ("sort must
///   be \"stock\" or \"price\"", and for alternatives "alternatives come Basic and Preferred first,
///   then by stock; sort is not taken here" for price). A part request reads `quantity` only.
std::expected<Request, std::string> read_request(Action action, const Members& members);

}  // namespace derevu::protocol
