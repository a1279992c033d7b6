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

// The suggested update reads from where the catalogue came from and writes the catalogue served.
TEST(Freshness, TheWarningUpdatesThisCatalogue) {
  const std::int64_t now = *util::parse_utc_iso8601("2026-03-02T12:00:00Z");
  auto facts = [](std::string source) {
    CatalogueFacts f;
    f.built = "2026-02-01T08:30:00Z";
    f.dump_date = "2026-01-01T00:00:00Z";
    f.source = std::move(source);
    return f;
  };
  const std::string start = "the catalogue's data is 60 days old (of 2026-01-01); run ";
  struct Case {
    const char* name;
    CatalogueFacts facts;
    std::optional<std::string> catalogue;
    std::string command;
  } cases[] = {
      {"from the default site", facts("https://yaqwsx.github.io/jlcparts/data/cache.zip"), std::nullopt,
       "derevu update"},
      {"from a mirror, into a catalogue of its own", facts("http://127.0.0.1:9/data/cache.zip"), "/tmp/c.db",
       "derevu update --from http://127.0.0.1:9/data/cache.zip --catalogue /tmp/c.db"},
      {"from a local archive", facts("/mnt/dump/cache.zip"), std::nullopt, "derevu update --from /mnt/dump/cache.zip"},
      {"imported from a dump file: fresh data is the site's", facts("/mnt/parts.csv"), "/tmp/c.db",
       "derevu update --catalogue /tmp/c.db"},
      {"a login an older version kept", facts("https://u:s3cret@mirror.example/cache.zip"), std::nullopt,
       "derevu update --from https://mirror.example/cache.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stale_data_warning(c.facts, now, c.catalogue), start + c.command + " for fresh data");
  }
}

}  // namespace
}  // namespace derevu::catalogue
