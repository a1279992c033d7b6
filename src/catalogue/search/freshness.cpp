/*
 * Turns the catalogue facts into the texts people read: a dates line, the source an update would
 * read from, and a warning once the dump is more than stale_after_days old. Everything comes from
 * the facts passed in, plus the caller's clock for the warning.
 */
#include "catalogue/search/freshness.hpp"

#include "catalogue/paths.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// The day of an ISO 8601 time ("2026-07-01T12:00:00Z" → "2026-07-01"); other texts unchanged.
std::string day_of(const std::string& time) { return util::parse_utc_iso8601(time) ? time.substr(0, 10) : time; }

}  // namespace

std::string dates_text(const CatalogueFacts& facts) {
  std::string built = "built " + day_of(facts.built);
  if (facts.dump_date.empty()) return "undated data, " + built;
  return "data of " + day_of(facts.dump_date) + ", " + built;
}

std::string update_source(const CatalogueFacts& facts) {
  const std::string source = util::split_userinfo(facts.source).url;
  const bool url = source.starts_with("http://") || source.starts_with("https://");
  return url || util::iends_with(source, ".zip") ? source : std::string();
}

std::optional<std::string> stale_data_warning(const CatalogueFacts& facts, std::int64_t now,
                                              const std::optional<std::string>& catalogue) {
  if (facts.sample) return std::nullopt;
  auto date = util::parse_utc_iso8601(facts.dump_date);
  if (!date) return std::nullopt;
  // Integer division counts only whole days, so a dump 30 days and 23 hours old counts as 30,
  // which is not yet past the limit. A dump date in the future gives a negative count and no
  // warning.
  const std::int64_t days = (now - *date) / 86400;
  if (days <= stale_after_days) return std::nullopt;
  return "the catalogue's data is " + std::to_string(days) + " days old (of " + day_of(facts.dump_date) + "); run " +
         update_command(update_source(facts), catalogue) + " for fresh data";
}

}  // namespace derevu::catalogue
