#include "bom/check.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "backend/client.hpp"
#include "bom/report.hpp"
#include "status/status.hpp"

namespace derevu::bom {

namespace {

// A BOM is a few hundred lines; anything this large is not one.
constexpr std::size_t max_bom_bytes = 16 * 1024 * 1024;

std::expected<std::string, std::string> read_bom_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("read " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_bom_bytes) return std::unexpected(path + ": too large for a BOM (over 16 MiB)");
  }
  if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
  return text;
}

}  // namespace

std::expected<util::Json, std::string> check_bom(const std::vector<BomLine>& lines,
                                                 const std::vector<SkippedLine>& skipped, const CheckOptions& options,
                                                 const AskBackend& ask, std::size_t in_flight) {
  using Outcome = std::optional<std::expected<Resolution, std::string>>;
  std::vector<Outcome> outcomes(lines.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= lines.size() || failed.load()) return;
      try {
        outcomes[i] = resolve_line(lines[i], options, ask);
      } catch (const std::exception& e) {
        outcomes[i] = std::unexpected(std::string("line ") + std::to_string(lines[i].line) + ": " + e.what());
      }
      if (!*outcomes[i]) failed.store(true);
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min(std::max<std::size_t>(in_flight, 1), lines.size());
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started (and this one) do all the lines.
    }
    work();
  }
  std::vector<util::Json> reports;
  reports.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!outcomes[i]) continue;
    if (!*outcomes[i]) return std::unexpected(outcomes[i]->error());
    reports.push_back(line_report(lines[i], **outcomes[i], options));
  }
  if (reports.size() != lines.size()) return std::unexpected("the BOM check stopped before every line was looked up");
  return bom_report(reports, skipped, options);
}

std::expected<void, std::string> run_bom(const BomArgs& args) {
  if (args.boards == 0) return std::unexpected("--boards must be 1 or more");
  auto text = read_bom_file(args.file);
  if (!text) return std::unexpected(text.error());
  auto table = read_bom_table(*text, args.file);
  if (!table) return std::unexpected(table.error());

  auto base = backend::resolve_backend(args.api);
  if (!base) return std::unexpected(base.error());
  const std::string url = *base;
  AskBackend ask = [url](const util::Json& body) {
    return backend::post_action(url, body, backend::Wording::CommandLine);
  };
  const CheckOptions options{args.boards, args.basic};
  auto report = check_bom(table->lines, table->skipped, options, ask);
  if (!report) return std::unexpected(report.error());

  const std::string summary = report_summary(*report);
  auto failure = report_failure(*report);
  if (failure) {
    status::print_warn(summary);
  } else {
    status::write_stderr(status::ok_tag(status::line_form(status::stderr_is_terminal())) + summary + "\n");
  }
  status::write_stdout(util::pretty_json(*report) + "\n");
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace derevu::bom
