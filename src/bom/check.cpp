/*
 * Checks a bill of materials against the backend and reports on it. The BOM file is read and
 * parsed into lines, and each line is resolved by asking the backend, several lines at a time.
 * With `--optimize`, the lines are grouped into purchases, and those that may be optimized are
 * sent out for alternatives. Any proposals are then applied to a second set of resolutions.
 * `in_flight_each` runs these backend questions on worker threads and returns the results in item
 * order. `run_bom` validates the arguments, prints a summary to stderr and writes the chosen
 * output to stdout.
 */
#include "bom/check.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "backend/client.hpp"
#include "bom/optimize.hpp"
#include "bom/output.hpp"
#include "bom/purchase.hpp"
#include "status/status.hpp"
#include "status/table.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// A BOM is a few hundred lines; anything this large is not one (the line cap stops it sooner).
constexpr std::size_t max_bom_bytes = 16 * 1024 * 1024;

// Reads in 64 KiB chunks and fails as soon as the text passes `max_bom_bytes`. A 20 MiB file
// therefore stops just after 16 MiB instead of being held whole.
std::expected<std::string, std::string> read_bom_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("read " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  // The last short read sets failbit but leaves `gcount()` above zero, so the tail of the file is
  // still appended.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_bom_bytes) return std::unexpected(path + ": too large for a BOM (over 16 MiB)");
  }
  // `bad()` separates a real read error from end of file, which sets only eofbit and failbit.
  if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
  return text;
}

// Runs `work(i)` for i in [0, count), `in_flight` at a time; the results in order, or the first
// failure in order (items not yet started are then left).
template <class T, class Work>
std::expected<std::vector<T>, std::string> in_flight_each(std::size_t count, std::size_t in_flight, Work work) {
  using Outcome = std::optional<std::expected<T, std::string>>;
  // Each slot is written by the one thread that drew its index from `next`, so no lock is needed.
  // A slot left empty marks an item that was never started.
  std::vector<Outcome> outcomes(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      // After any failure, threads take no new items, but items already running finish.
      if (i >= count || failed.load()) return;
      try {
        outcomes[i] = work(i);
      } catch (const std::exception& e) {
        outcomes[i] = std::unexpected(std::string(e.what()));
      }
      if (!*outcomes[i]) failed.store(true);
    }
  };
  {
    std::vector<std::jthread> helpers;
    // At least one and at most `count` threads, counting this one. An `in_flight` of 0 acts as 1,
    // and with 0 items the `run()` below returns at once.
    const std::size_t threads = std::min(std::max<std::size_t>(in_flight, 1), count);
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started (and this one) do all the items.
    }
    // The calling thread works too. The jthreads join when `helpers` leaves this block, so every
    // outcome is settled before it is read below.
    run();
  }
  std::vector<T> out;
  out.reserve(count);
  for (auto& o : outcomes) {
    if (!o) continue;
    // The failure returned is the first in item order, not the first in time.
    if (!*o) return std::unexpected(o->error());
    out.push_back(std::move(**o));
  }
  if (out.size() != count) return std::unexpected("the BOM check stopped before every line was looked up");
  return out;
}

// The proposals of `--optimize` for the purchases of `resolutions`.
std::expected<std::vector<Proposal>, std::string> propose(const std::vector<BomLine>& lines,
                                                          const std::vector<Resolution>& resolutions,
                                                          const CheckOptions& options, const AskBackend& ask,
                                                          std::size_t in_flight) {
  const auto purchases = group_purchases(lines, resolutions, options.boards);
  std::vector<std::size_t> asked;
  for (std::size_t p = 0; p < purchases.size(); ++p) {
    // `asked` maps the i-th backend question to its purchase index, which `best_proposal`
    // receives.
    if (may_optimize(purchases[p], resolutions, options.assembly)) asked.push_back(p);
  }
  auto found = in_flight_each<std::optional<Proposal>>(
      asked.size(), in_flight, [&](std::size_t i) -> std::expected<std::optional<Proposal>, std::string> {
        const Purchase& purchase = purchases[asked[i]];
        auto answer = ask(alternatives_request(purchase));
        if (!answer) return std::unexpected(answer.error());
        // A backend without alternatives, or a part it cannot compare, proposes nothing.
        if (backend::answer_error(*answer)) return std::optional<Proposal>();
        std::vector<util::Json> alternatives;
        // A missing or non-array "components" leaves `best_proposal` an empty list.
        if (const util::Json* list = util::find_member(*answer, "components"); list != nullptr && list->is_array()) {
          alternatives.assign(list->begin(), list->end());
        }
        return best_proposal(purchase, asked[i], alternatives, options.assembly);
      });
  if (!found) return std::unexpected(found.error());
  std::vector<Proposal> out;
  for (auto& p : *found) {
    // Purchases with no proposal drop out, so `out` may be shorter than `asked`.
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

std::expected<Checked, std::string> check_lines(const std::vector<BomLine>& lines, const CheckOptions& options,
                                                const AskBackend& ask, std::size_t in_flight) {
  auto resolutions =
      in_flight_each<Resolution>(lines.size(), in_flight, [&](std::size_t i) -> std::expected<Resolution, std::string> {
        auto r = resolve_line(lines[i], options, ask);
        if (!r) return std::unexpected(r.error());
        return std::move(*r);
      });
  if (!resolutions) return std::unexpected(resolutions.error());
  // `optimization` stays empty unless `--optimize` was given.
  Checked checked{std::move(*resolutions), std::nullopt};
  if (options.optimize) {
    auto proposals = propose(lines, checked.resolutions, options, ask, in_flight);
    if (!proposals) return std::unexpected(proposals.error());
    // The purchases are regrouped from the same inputs as in `propose`, so the purchase indices in
    // the proposals line up with them.
    const auto purchases = group_purchases(lines, checked.resolutions, options.boards);
    checked.optimization = Optimization{*proposals, apply_proposals(checked.resolutions, purchases, *proposals)};
  }
  return checked;
}

std::expected<util::Json, std::string> check_bom(const std::vector<BomLine>& lines,
                                                 const std::vector<SkippedLine>& skipped, const CheckOptions& options,
                                                 const AskBackend& ask, std::size_t in_flight) {
  auto checked = check_lines(lines, options, ask, in_flight);
  if (!checked) return std::unexpected(checked.error());
  return bom_report(lines, checked->resolutions, skipped, options,
                    checked->optimization ? &*checked->optimization : nullptr);
}

std::expected<void, std::string> run_bom(const BomArgs& args) {
  // Bad argument combinations are rejected before the file is read or the backend is contacted.
  if (args.boards == 0) return std::unexpected("--boards must be 1 or more");
  if (args.table && args.format == OutputFormat::Jlcpcb) {
    return std::unexpected("--table and --format jlcpcb each choose what is written: give one of them");
  }
  auto text = read_bom_file(args.file);
  if (!text) return std::unexpected(text.error());
  auto table = read_bom_table(*text, args.file);
  if (!table) return std::unexpected(table.error());

  auto base = backend::resolve_backend(args.api);
  if (!base) return std::unexpected(base.error());
  const std::string url = *base;
  // `url` is captured by value, so the callback holds its own copy of the address.
  AskBackend ask = [url](const util::Json& body) {
    return backend::post_action(url, body, backend::Wording::CommandLine);
  };
  const CheckOptions options{args.boards, args.basic, args.assembly, args.optimize};
  auto checked = check_lines(table->lines, options, ask);
  if (!checked) return std::unexpected(checked.error());
  const Optimization* optimization = checked->optimization ? &*checked->optimization : nullptr;
  const util::Json report = bom_report(table->lines, checked->resolutions, table->skipped, options, optimization);

  const std::string summary = report_summary(report);
  auto failure = report_failure(report);
  // A failing report is summarized as a warning, but the chosen output is still written. The
  // failure is returned only afterwards, so stdout always gets the report.
  if (failure) {
    status::print_warn(summary);
  } else {
    status::write_stderr(status::ok_tag(status::line_form(status::stderr_is_terminal())) + summary + "\n");
  }
  if (args.format == OutputFormat::Jlcpcb) {
    // With `--optimize`, the JLCPCB BOM lists the resolutions after the proposals were applied.
    status::write_stdout(
        jlcpcb_bom(table->lines, optimization != nullptr ? optimization->resolutions : checked->resolutions));
  } else if (args.table) {
    const TableView view = report_table(report);
    status::write_stdout(
        status::format_table(view.columns, view.rows, status::stdout_width(), status::stdout_table_style()));
  } else {
    status::write_stdout(util::pretty_json(report) + "\n");
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace derevu::bom
