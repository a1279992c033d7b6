// A bill of materials as `derevu bom` reads it: the delimiter sniffed, the header found, every line
// read (designators, quantities, footprints turned into packages, the kind and value each line asks for).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bom/kind.hpp"
#include "bom/package.hpp"
#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "bom/value.hpp"

using namespace derevu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bom::sniff_bom_delimiter(text);
  (void)bom::split_designators(text.substr(0, 256));
  auto table = bom::read_bom_table(text, "fuzz.csv");
  if (!table) return 0;
  for (const auto& line : table->lines) {
    (void)bom::package_from_footprint(line.footprint);
    (void)bom::package_fit(bom::package_from_footprint(line.footprint), line.value);
    (void)bom::lcsc_number(line.lcsc);
    (void)bom::looks_like_value(line.value);
    const bom::Kind kind = bom::line_kind(line);
    (void)bom::not_a_part(line);
    (void)bom::value_keyword(bom::read_value(line.value, kind), kind, "");
  }
  return 0;
}
