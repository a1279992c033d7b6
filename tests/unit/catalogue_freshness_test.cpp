#include <gtest/gtest.h>

#include "catalogue/search/freshness.hpp"
#include "util/clock.hpp"

namespace derevu::catalogue {
namespace {

TEST(Freshness, DatesAndTheStaleWarning) {
  const std::int64_t now = *util::parse_utc_iso8601("2026-03-02T12:00:00Z");
  auto facts = [](std::string dump_date, bool sample = false) {
    CatalogueFacts f;
    f.built = "2026-02-01T08:30:00Z";
    f.dump_date = std::move(dump_date);
    f.sample = sample;
    return f;
  };
  struct Case {
    const char* name;
    CatalogueFacts facts;
    std::string dates;
    std::optional<std::string> warning;
  } cases[] = {
      {"fresh", facts("2026-02-20T00:00:00Z"), "data of 2026-02-20, built 2026-02-01", std::nullopt},
      {"exactly 30 days", facts("2026-01-31T12:00:00Z"), "data of 2026-01-31, built 2026-02-01", std::nullopt},
      {"31 days", facts("2026-01-30T12:00:00Z"), "data of 2026-01-30, built 2026-02-01",
       "the catalogue's data is 31 days old (of 2026-01-30); run derevu update for fresh data"},
      {"undated", facts(""), "undated data, built 2026-02-01", std::nullopt},
      {"old sample", facts("2020-01-01T00:00:00Z", true), "data of 2020-01-01, built 2026-02-01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dates_text(c.facts), c.dates);
    EXPECT_EQ(stale_data_warning(c.facts, now), c.warning);
  }
}

}  // namespace
}  // namespace derevu::catalogue
