// A backend's answer as the query commands take it: parsed, checked for an error member, summed up
// in the summary line (both forms) and printed in pretty form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/client.hpp"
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
  return 0;
}
