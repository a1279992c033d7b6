// `derevu import`: builds the catalogue from a dump (or the dump inside a zip archive) into a
// temporary file beside the target and renames it into place only when the build succeeded, so
// the catalogue in use is never damaged.
#include "catalogue/import/import.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalogue/import/archive_dump.hpp"
#include "catalogue/import/build_from_dump.hpp"
#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_open.hpp"
#include "catalogue/import/scratch.hpp"
#include "catalogue/paths.hpp"
#include "catalogue/sqlite.hpp"
#include "status/status.hpp"
#include "unpack/split_zip.hpp"
#include "util/clock.hpp"
#include "util/interrupt.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

std::string seconds_text(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, s < 10 ? "%.1f s" : "%.0f s", s);
  return buffer;
}

// The progress line on a terminal: redrawn in place at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : terminal_(terminal), start_(Clock::now()) {}

  bool update(std::string_view phase, std::uint64_t done, std::uint64_t total) {
    if (util::interrupt_requested()) return false;
    if (!terminal_) return true;
    auto now = Clock::now();
    if (phase != phase_) {
      phase_ = std::string(phase);
      phase_start_ = now;
    } else if (now - last_ < std::chrono::milliseconds(100) && done != total) {
      return true;
    }
    last_ = now;
    double elapsed = std::chrono::duration<double>(now - phase_start_).count();
    std::string line;
    if (total == 0) {
      line = phase_ + " " + util::group_thousands(done) + " rows";
    } else {
      constexpr int width = 30;
      int filled = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * width);
      line = phase_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
             std::string(static_cast<std::size_t>(width - filled), '.') + "] " + std::to_string(done * 100 / total) +
             "% " + util::group_thousands(done) + "/" + util::group_thousands(total);
      if (elapsed > 0.5 && done > 0) {
        double rate = static_cast<double>(done) / elapsed;
        line += "  " + util::group_thousands(static_cast<std::uint64_t>(rate)) + " parts/s  ETA " +
                seconds_text(static_cast<double>(total - done) / rate);
      }
    }
    status::write_stderr("\r\x1b[K" + line);
    return true;
  }

  void say(std::string_view text) {
    if (terminal_) status::write_stderr("\r\x1b[K" + std::string(text));
  }
  void clear() {
    if (terminal_) status::write_stderr("\r\x1b[K");
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point phase_start_{};
  Clock::time_point last_{};
  std::string phase_;
};

// SQLite calls this during long statements (index builds); non-zero stops the statement.
int stop_when_interrupted(void*) { return util::interrupt_requested() ? 1 : 0; }

std::expected<void, std::string> sync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(saved)));
  return {};
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::expected<ImportReport, ImportError> build_into(DumpSource& source, const std::string& temp,
                                                    const std::string& source_name, ProgressLine& progress) {
  ImportReport built;
  built.layout = std::string(layout_name(source.layout()));
  {
    auto db = sql::Db::open(temp, sql::OpenMode::ReadWriteCreate);
    if (!db) return std::unexpected(ImportError::failed("create " + temp + ": " + db.error()));
    sqlite3_progress_handler(db->handle(), 100000, stop_when_interrupted, nullptr);
    auto builder = CatalogueBuilder::start(*db, temp + "-index");
    if (!builder) return std::unexpected(ImportError::failed("write " + temp + ": " + builder.error()));
    // Reading and indexing rows is the slowest stage: give it the cores the two writers leave.
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned readers = std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 6u);
    // The keys past the limit are sorted through a file beside the scratch catalogue, named after it
    // (so that the clean-up of dead imports knows it) and removed as soon as it is made.
    KeySortLimits limits{default_keys_in_memory, temp + "-keys"};
    if (const char* forced = std::getenv(keys_in_memory_test_variable)) {
      if (auto n = util::parse_decimal(forced, 1'000'000'000); n && *n > 0) limits.in_memory = *n;
    }
    auto ok = build_from_dump(
        source, **builder, built.problems,
        [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
          return progress.update(phase, done, total);
        },
        readers, limits);
    // A statement that the interruption stopped fails with SQLite's words: it is the interruption.
    if (!ok) return std::unexpected(util::interrupt_requested() ? ImportError::interrupted() : ok.error());
    if ((*builder)->parts() == 0)
      return std::unexpected(ImportError::failed("no parts could be read from " + source_name));
    progress.say("indexing…");
    // The parts are all written: put them on disk while the indexes are built, so that the sync
    // before the rename is left with little to write.
    std::thread early_sync;
    try {
      early_sync = std::thread([&temp] { (void)sync_path(temp, O_RDONLY); });
    } catch (const std::system_error&) {
      // Only a head start: the sync at the end does the work.
    }
    if (auto newest = source.newest_time()) built.dump_date = util::utc_iso8601(*newest);
    built.built = util::utc_now_iso8601();
    auto counts = (*builder)->finish({source_name, built.layout, false, built.built, built.dump_date});
    if (early_sync.joinable()) early_sync.join();
    if (!counts) {
      return std::unexpected(util::interrupt_requested()
                                 ? ImportError::interrupted()
                                 : ImportError::failed("write " + temp + ": " + counts.error()));
    }
    built.counts = *counts;
  }
  built.note = source.note();
  if (util::interrupt_requested()) return std::unexpected(ImportError::interrupted());
  return built;
}

std::string unchanged(const std::string& target) { return exists(target) ? "; " + target + " is unchanged" : ""; }

}  // namespace

std::expected<ImportReport, std::string> import_dump(const ImportJob& job) {
  namespace fs = std::filesystem;
  const std::string& target = job.target;
  auto source = open_dump(job.dump, [] { return util::interrupt_requested(); });
  if (!source) return std::unexpected(source.error());

  fs::path target_path(target);
  fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());
  // What imports killed before their clean-up left beside the target goes first.
  remove_dead_scratch(target);
  auto scratch = ScratchFile::create(target);
  if (!scratch) return std::unexpected("create a scratch file in " + dir.string() + ": " + scratch.error());
  const std::string temp = scratch->path();

  util::InterruptGuard guard;
  ProgressLine progress(status::stderr_is_terminal());
  auto built = build_into(**source, temp, job.source, progress);
  progress.clear();
  if (!built) {
    ::unlink(temp.c_str());
    if (built.error().is_interrupted()) return std::unexpected("import interrupted" + unchanged(target));
    return std::unexpected("import " + job.shown + ": " + built.error().text + unchanged(target));
  }
  if (job.accept) {
    if (auto ok = job.accept(built->counts); !ok) {
      ::unlink(temp.c_str());
      return std::unexpected(ok.error() + unchanged(target));
    }
  }
  // Make the new file durable before it replaces the old one, and the rename durable after.
  if (auto ok = sync_path(temp, O_RDONLY); !ok) {
    ::unlink(temp.c_str());
    return std::unexpected("write " + temp + ": " + ok.error());
  }
  if (util::interrupt_requested()) {
    ::unlink(temp.c_str());
    return std::unexpected("import interrupted" + unchanged(target));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("replace " + target + ": " + why);
  }
  (void)sync_path(dir.string(), O_RDONLY | O_DIRECTORY);
  built->seconds = progress.seconds();
  return std::move(*built);
}

void warn_row_problems(const RowProblems& problems) {
  if (problems.count > 0) {
    status::print_warn(util::group_thousands(problems.count) + " rows skipped" +
                       (problems.first.empty() ? std::string() : ", e.g. " + problems.first.front()));
  }
  if (problems.gone > 0) {
    status::print_warn(util::group_thousands(problems.gone) +
                       " rows are no longer present in the dump and were left out, e.g. C" +
                       std::to_string(problems.gone_example));
  }
  if (problems.attributes_dropped > 0) {
    status::print_warn(util::group_thousands(problems.attributes_dropped) +
                       " parts imported without their attributes, nested deeper than " +
                       std::to_string(util::max_json_depth) + " levels");
  }
}

std::string counts_text(const BuildCounts& counts) {
  return util::group_thousands(counts.parts) + " parts (" + util::group_thousands(counts.in_stock) + " in stock, " +
         util::group_thousands(counts.categories) + " categories)";
}

std::expected<void, std::string> run_import(const ImportArgs& args) {
  namespace fs = std::filesystem;
  auto target = catalogue_target(args.catalogue);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  std::string source_name = fs::absolute(args.source, ec).lexically_normal().string();
  if (ec) source_name = args.source;

  ImportJob job{args.source, args.source, source_name, *target, {}};
  // A zip archive (the published `cache.zip` with its volumes beside it, or a plain zip) is
  // unpacked into the cache folder first; the scratch copy goes whatever happens.
  std::optional<UnpackedDump> unpacked;
  util::InterruptGuard guard;
  if (unpack::looks_like_zip(args.source)) {
    auto volumes = archive_volumes(args.source);
    if (!volumes) return std::unexpected("import " + args.source + ": " + volumes.error() + unchanged(*target));
    auto cache = default_cache_folder();
    if (!cache) return std::unexpected(cache.error());
    auto done = unpack_dump(*volumes, *cache, *cache + "/unpack-" + std::to_string(getpid()), *target);
    if (!done) {
      if (done.error().is_interrupted()) return std::unexpected("import interrupted" + unchanged(*target));
      return std::unexpected("import " + args.source + ": " + done.error().text + unchanged(*target));
    }
    unpacked.emplace(std::move(*done));
    job.dump = unpacked->path;
  }

  auto report = import_dump(job);
  if (!report) return std::unexpected(report.error());
  warn_row_problems(report->problems);
  const double seconds = report->seconds;
  std::string rate =
      seconds > 0
          ? util::group_thousands(static_cast<std::uint64_t>(static_cast<double>(report->counts.parts) / seconds))
          : "-";
  std::string note = report->note.empty() ? "" : ", " + report->note;
  status::print_ok(
      "imported " + counts_text(report->counts) + " from " + args.source + " (" + report->layout + note + ") into " +
      *target + " in " + seconds_text(seconds) + ", " + rate + " parts/s" +
      (report->problems.count > 0 ? "; " + util::group_thousands(report->problems.count) + " rows skipped" : ""));
  return {};
}

}  // namespace derevu::catalogue
