#pragma once
// How catalogue text becomes search words, shared by the import (what the index holds) and the
// queries (what a keyword asks for), so both sides agree by construction. Pure functions.
//
// Words are lower-case ASCII letters and digits (other scripts kept as they are), never anything the
// full-text query language would read as syntax. Electrical values get one canonical spelling:
// "0.1uF", "100nF" and "100 nF" all become "100nf"; "10k", "10kΩ", "10KOhms" and "10000R" share
// "10k"; "3.3V" and "3V3" become "3p3v"; "1/16W" becomes "62p5mw".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::catalogue {

/// The canonical spellings of one value: with its unit ("100nf", "10kohm", "3p3v", "5pct") and
/// without it ("100n", "10k", "3p3", "5"). A value written without a unit ("10k", "4k7") has both
/// spellings equal to the bare one.
struct ValueForms {
  std::string with_unit;
  std::string bare;
  /// The value as a number in base units (ohms, farads, henries, volts, amperes, watts, hertz) or,
  /// for a percentage, in percent. Computed from the exact decimal digits, so two spellings of one
  /// value ("0.1uF", "100nF") give the same double.
  double number = 0;
  /// The unit's canonical code: "ohm", "f", "h", "v", "a", "w", "hz", "pct", or empty when the
  /// value has none ("10k").
  std::string_view unit;
};

/// Reads one word as an electrical value: a number with an SI prefix and/or a unit ("100nF", "10k",
/// "4.7uH", "500mA", "8MHz", "1%"), an RKM code ("4k7", "2R2", "3V3"), or a fraction ("1/16W").
/// Letter case matters only for "m" (milli) against "M" (mega); "meg" is mega too, and "mhz" is
/// always megahertz. Units: F, H, Ω (written "ohm", "ohms" or "R"), V, A, W, Hz, %. Expects Ω and µ
/// already spelled "ohm" and "u" (see `clean_text`). A plain number ("0603", "48") is not a value.
std::optional<ValueForms> parse_value(std::string_view word);

/// One value as `find_values` meets it in free text.
struct FoundValue {
  ValueForms value;
  bool condition = false;    ///< written after "@", a test condition ("25mΩ@10V,5A": 10V and 5A)
  bool in_range = false;     ///< one end of a range ("1.25V~37V")
  bool range_start = false;  ///< the first value of a range (ranges may follow each other)
  bool measured = false;     ///< written before "@", a value at a test condition ("25mΩ@10V": 25mΩ)
};

/// Every value in a description or an attribute value, in order: words and number-unit pairs
/// read as `parse_value` reads them ("10 kΩ" too), each marked when it is a test condition (the
/// list after "@", written "X@Y,Z" or "X @ Y"), a value measured at one (the X), or an end of a
/// range. Items separated by "," or ";" are read separately.
std::vector<FoundValue> find_values(std::string_view text);
/// The same into `found` (replaced), reusing its storage.
void find_values_into(std::string_view text, std::vector<FoundValue>& found);

/// `text` with the symbols of catalogue descriptions spelled in ASCII (Ω → "ohm", µ → "u",
/// full-width letters and digits → ASCII), every other character that is neither a letter nor a
/// digit of some script turned into a space, and the joiners "-_/.+#@$%&" kept. Case is kept.
std::string clean_text(std::string_view text);
/// The same into `out` (replaced), reusing its storage.
void clean_text_into(std::string_view text, std::string& out);

/// Appends the search words of `text` (a description, name, package...) to `out`, separated by
/// single spaces (one leading space when `out` was not empty); a word may repeat. Each word is
/// emitted as written (lower case, plural "s" folded), plus the canonical spellings of values, plus
/// joined forms of hyphenated chunks ("SOT-23-3" → "sot233", "sot", "23", "3", and "sot23").
void index_words(std::string_view text, std::string& out);
/// The same for a text that recurs from part to part (a manufacturer, a package, a category, an
/// attribute's value): the words of the texts met lately are kept, per thread, and appended again
/// when a text comes back. The words are those `index_words` appends.
void index_words_recurring(std::string_view text, std::string& out);

/// Appends the words a package name holds beyond its index words: the size code inside a name
/// ("SMD3225-4P" → "3225", "DFN1006-2L" → "1006"), so that a query for the size finds the package.
void package_words(std::string_view package, std::string& out);

/// The canonical form of a word of the synonym table ("usbc" → "typec", "receptacle" → "female"),
/// or empty. The index holds a synonym's canonical form beside it, and a query term asks for both.
std::string_view synonym_of(std::string_view word);

/// One condition of a query: a part matches when it holds any of these words.
using QueryTerm = std::vector<std::string>;

/// The conditions a keyword asks for, all of which must hold: one per chunk of the keyword,
/// matching how `index_words` indexed the same spelling. Empty when the keyword holds no letters or
/// digits (e.g. only quotes, stars or brackets).
std::vector<QueryTerm> query_terms(std::string_view keyword);

/// The manufacturer part number as compared for exact and prefix lookups: its `util::alnum_key`
/// ("STM32F103C8T6" → "stm32f103c8t6", "ESP32-WROOM-32E" → "esp32wroom32e").
std::string mpn_key(std::string_view mpn);
/// The same into `key` (replaced), reusing its storage.
void mpn_key_into(std::string_view mpn, std::string& key);

/// The longest manufacturer-part-number prefix the index holds as a word of its own. Longer
/// prefixes are selective enough to be looked up in the sorted part-number index instead.
inline constexpr std::size_t indexed_prefix_length = 6;

/// Marks of the index's own words: a part-number prefix is indexed as `prefix_mark` + "lm317", a
/// category as `top_category_mark` + id and `category_mark` + id. "§" is never part of a word
/// made from text (`clean_text` turns it into a space), so these never meet a user's words.
inline constexpr std::string_view prefix_mark = "\u00a7p";
inline constexpr std::string_view top_category_mark = "\u00a7t";
inline constexpr std::string_view category_mark = "\u00a7s";
/// A part's library type is indexed as `library_mark` + "b" (Basic), "p" (Preferred) or "e"
/// (Extended); its parameters as "§v", "§d" and "§e" words (see params.hpp).
inline constexpr std::string_view library_mark = "\u00a7l";
/// A part's package is indexed whole as `package_mark` + its `mpn_key` ("§k" alone for none), so
/// that the replacements of a part are its package's parts without reading each one.
inline constexpr std::string_view package_mark = "\u00a7k";

/// The prefixes of `key` of 2 to `indexed_prefix_length` characters, the words that let a
/// manufacturer part number be found from its beginning.
std::vector<std::string> mpn_prefixes(std::string_view key);
/// The same prefixes handed to `use` one by one, as views of `key` (the import's way: no copies).
template <typename Use>
void for_each_mpn_prefix(std::string_view key, Use&& use) {
  for (std::size_t n = 2; n <= key.size() && n <= indexed_prefix_length; ++n) use(key.substr(0, n));
}

/// Reads a JLCPCB part number ("C25804", "c25804", "25804", surrounding spaces allowed) as its
/// number; nothing for any other text.
std::optional<std::int64_t> parse_part_number(std::string_view text);

}  // namespace derevu::catalogue
