// A backend's answer as the query commands take it: parsed, checked for an error member, summed up
// in the summary line (both forms) and printed in pretty form; and each of its records priced as the
// BOM check prices it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/client.hpp"
#include "bom/report.hpp"
#include "query/queries.hpp"
#include "status/status.hpp"
#include "util/json.hpp"

using namespace derevu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = util::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  (void)backend::answer_error(*answer);
  (void)query::summary_line(*answer, status::LineForm::Plain);
  (void)query::summary_line(*answer, status::LineForm::Terminal);
  (void)util::pretty_json(*answer);
  (void)util::compact_json(*answer);
  if (const util::Json* records = util::find_member(*answer, "components"); records != nullptr && records->is_array()) {
    for (const auto& record : *records) {
      for (std::uint64_t needed : {0ULL, 1ULL, 1000ULL, 1ULL << 62}) (void)bom::price_line(record, needed);
    }
  }
  return 0;
}
