// `derevu import`: builds the catalogue from a dump into a temporary file beside the target and
// renames it into place only when the build succeeded, so the catalogue in use is never damaged.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalogue/build_from_dump.hpp"
#include "catalogue/builder.hpp"
#include "catalogue/commands.hpp"
#include "catalogue/dump_open.hpp"
#include "catalogue/paths.hpp"
#include "catalogue/scratch.hpp"
#include "catalogue/sqlite.hpp"
#include "status/status.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int) { interrupted = 1; }

// Catches SIGINT, SIGTERM and SIGHUP for the life of the import so that the temporary file is
// removed; the previous handlers come back afterwards.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(signals_[i], &action, &previous_[i]);
  }
  ~InterruptGuard() {
    for (int i = 0; i < 3; ++i) sigaction(signals_[i], &previous_[i], nullptr);
  }

 private:
  int signals_[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3]{};
};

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
    if (interrupted != 0) return false;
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
int stop_when_interrupted(void*) { return interrupted != 0 ? 1 : 0; }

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

struct Built {
  BuildCounts counts;
  RowProblems problems;
  std::string layout;
  std::string note;
};

std::expected<Built, ImportError> build_into(DumpSource& source, const std::string& temp,
                                             const std::string& source_name, ProgressLine& progress) {
  Built built;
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
    auto ok = build_from_dump(
        source, **builder, built.problems,
        [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
          return progress.update(phase, done, total);
        },
        readers);
    // A statement that the interruption stopped fails with SQLite's words: it is the interruption.
    if (!ok) return std::unexpected(interrupted != 0 ? ImportError::interrupted() : ok.error());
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
    auto counts = (*builder)->finish({source_name, built.layout, false, util::utc_now_iso8601()});
    if (early_sync.joinable()) early_sync.join();
    if (!counts) {
      return std::unexpected(interrupted != 0 ? ImportError::interrupted()
                                              : ImportError::failed("write " + temp + ": " + counts.error()));
    }
    built.counts = *counts;
  }
  built.note = source.note();
  if (interrupted != 0) return std::unexpected(ImportError::interrupted());
  return built;
}

}  // namespace

std::expected<void, std::string> run_import(const ImportArgs& args) {
  namespace fs = std::filesystem;
  std::string target;
  if (args.catalogue) {
    target = *args.catalogue;
  } else {
    auto path = default_catalogue_path();
    if (!path) return std::unexpected(path.error());
    target = *path;
  }
  std::error_code ec;
  std::string source_name = fs::absolute(args.source, ec).lexically_normal().string();
  if (ec) source_name = args.source;

  auto source = open_dump(args.source, [] { return interrupted != 0; });
  if (!source) return std::unexpected(source.error());

  fs::path target_path(target);
  fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());
  // What imports killed before their clean-up left beside the target goes first.
  remove_dead_scratch(target);
  auto scratch = ScratchFile::create(target);
  if (!scratch) return std::unexpected("create a scratch file in " + dir.string() + ": " + scratch.error());
  const std::string temp = scratch->path();

  InterruptGuard guard;
  ProgressLine progress(status::stderr_is_terminal());
  auto built = build_into(**source, temp, source_name, progress);
  progress.clear();
  if (!built) {
    ::unlink(temp.c_str());
    std::string unchanged = exists(target) ? "; " + target + " is unchanged" : "";
    if (built.error().is_interrupted()) return std::unexpected("import interrupted" + unchanged);
    return std::unexpected("import " + args.source + ": " + built.error().text + unchanged);
  }
  // Make the new file durable before it replaces the old one, and the rename durable after.
  if (auto ok = sync_path(temp, O_RDONLY); !ok) {
    ::unlink(temp.c_str());
    return std::unexpected("write " + temp + ": " + ok.error());
  }
  if (interrupted != 0) {
    ::unlink(temp.c_str());
    return std::unexpected("import interrupted" + std::string(exists(target) ? "; " + target + " is unchanged" : ""));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("replace " + target + ": " + why);
  }
  (void)sync_path(dir.string(), O_RDONLY | O_DIRECTORY);

  const double seconds = progress.seconds();
  const auto& counts = built->counts;
  if (built->problems.count > 0) {
    status::print_warn(util::group_thousands(built->problems.count) + " rows skipped; the first:");
    for (const auto& reason : built->problems.first) status::print_warn("  " + reason);
  }
  std::string rate =
      seconds > 0 ? util::group_thousands(static_cast<std::uint64_t>(static_cast<double>(counts.parts) / seconds))
                  : "-";
  std::string note = built->note.empty() ? "" : ", " + built->note;
  status::print_ok(
      "imported " + util::group_thousands(counts.parts) + " parts (" + util::group_thousands(counts.in_stock) +
      " in stock, " + util::group_thousands(counts.categories) + " categories) from " + args.source + " (" +
      built->layout + note + ") into " + target + " in " + seconds_text(seconds) + ", " + rate + " parts/s" +
      (built->problems.count > 0 ? "; " + util::group_thousands(built->problems.count) + " rows skipped" : ""));
  return {};
}

}  // namespace derevu::catalogue
