// `derevu import`: builds the catalogue from a dump (or the dump inside a zip archive) and its word
// index into temporary files beside the target and renames them into place only when the build
// succeeded, the index first and the catalogue last, so the catalogue in use is never damaged and
// a reader finds either the old pair or the new one.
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
#include "catalogue/words/index_file.hpp"
#include "status/progress.hpp"
#include "status/status.hpp"
#include "unpack/split_zip.hpp"
#include "util/clock.hpp"
#include "util/interrupt.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// Asked with the rows once the first pass has counted them (as the most parts the dump can give);
// an error text stops the build there.
using RowsCheck = std::function<std::expected<void, std::string>(std::uint64_t rows)>;

// The build's progress on `meter`: each phase of the build a phase of the meter, counting the rows
// of the dump while it is read and the parts while they are written. False once the user
// interrupted, or once `rows_check` refused the rows counted (its text then in `refused`).
BuildProgress shown_on(status::ProgressMeter& meter, const RowsCheck& rows_check, std::string& refused) {
  return [&meter, &rows_check, &refused, phase = std::string()](std::string_view now, std::uint64_t done,
                                                                std::uint64_t total) mutable {
    if (util::interrupt_requested()) return false;
    if (now != phase) {
      phase = std::string(now);
      if (phase == "writing" && rows_check) {
        if (auto ok = rows_check(total); !ok) {
          refused = ok.error();
          return false;
        }
      }
      meter.begin(phase, phase == "reading" ? "rows" : "parts");
    }
    meter.update(done, total);
    return true;
  };
}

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

// The word index is written beside the scratch catalogue, named after it (so that the clean-up of
// dead imports knows it).
std::string index_scratch(const std::string& temp) { return temp + "-words"; }

// Builds the catalogue into `temp` and its word index beside it; `build` is set to the build's id.
std::expected<ImportReport, ImportError> build_into(DumpSource& source, const std::string& temp,
                                                    const std::string& source_name, status::ProgressMeter& meter,
                                                    const RowsCheck& rows_check, BuildId& build) {
  ImportReport built;
  built.layout = std::string(layout_name(source.layout()));
  {
    auto db = sql::Db::open(temp, sql::OpenMode::ReadWriteCreate);
    if (!db) return std::unexpected(ImportError::failed("create " + temp + ": " + db.error()));
    sqlite3_progress_handler(db->handle(), 100000, stop_when_interrupted, nullptr);
    auto builder = CatalogueBuilder::start(*db, index_scratch(temp), true);
    if (!builder) return std::unexpected(ImportError::failed("write " + temp + ": " + builder.error()));
    // Reading and indexing rows is the slowest stage: give it the cores the two writers leave, and
    // two readers even on two cores (the writers wait on each other often enough that a second
    // reader fills the gaps: a 1 M import 10-20 % faster there, for 70 MB more).
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned readers = std::clamp(std::max(cores > 2 ? cores - 2 : 0u, std::min(cores, 2u)), 1u, 6u);
    // The keys past the limit are sorted through a file beside the scratch catalogue, named after it
    // (so that the clean-up of dead imports knows it) and removed as soon as it is made.
    KeySortLimits limits{default_keys_in_memory, temp + "-keys"};
    if (const char* forced = std::getenv(keys_in_memory_test_variable)) {
      if (auto n = util::parse_decimal(forced, 1'000'000'000); n && *n > 0) limits.in_memory = *n;
    }
    // An SQLite dump's rows are copied during the first pass to a file beside the scratch catalogue,
    // named after it and removed as soon as it is made, as the keys' file is.
    source.set_scratch_path(temp + "-rows");
    std::string refused;
    auto ok = build_from_dump(source, **builder, built.problems, shown_on(meter, rows_check, refused), readers, limits);
    if (!refused.empty()) return std::unexpected(ImportError::failed(refused));
    // A statement that the interruption stopped fails with SQLite's words: it is the interruption.
    if (!ok) return std::unexpected(util::interrupt_requested() ? ImportError::interrupted() : ok.error());
    if ((*builder)->parts() == 0)
      return std::unexpected(ImportError::failed("no parts could be read from " + source_name));
    meter.begin("indexing…");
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
    build = (*builder)->build_id();
  }
  built.note = source.note();
  if (util::interrupt_requested()) return std::unexpected(ImportError::interrupted());
  return built;
}

// Puts the new pair in place: the index under its build's name first (no catalogue names that
// build yet), then the catalogue over the old one, which switches readers to the new pair at once;
// then the old builds' indexes go. Each file is made durable before its rename.
std::expected<void, std::string> put_in_place(const std::string& temp, const std::string& target, const BuildId& build,
                                              const std::string& dir) {
  const std::string index_temp = index_scratch(temp);
  const std::string index = word_index_path(target, build);
  if (auto ok = sync_path(index_temp, O_RDONLY); !ok) return std::unexpected("write " + index_temp + ": " + ok.error());
  if (auto ok = sync_path(temp, O_RDONLY); !ok) return std::unexpected("write " + temp + ": " + ok.error());
  if (util::interrupt_requested()) return std::unexpected(std::string());
  if (::rename(index_temp.c_str(), index.c_str()) != 0) {
    return std::unexpected("replace " + index + ": " + std::strerror(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(index.c_str());
    return std::unexpected("replace " + target + ": " + why);
  }
  (void)sync_path(dir, O_RDONLY | O_DIRECTORY);
  remove_other_word_indexes(target, build);
  return {};
}

std::string unchanged(const std::string& target) { return exists(target) ? "; " + target + " is unchanged" : ""; }

}  // namespace

std::expected<ImportReport, std::string> import_dump(const ImportJob& job) {
  namespace fs = std::filesystem;
  const std::string& target = job.target;
  auto source = open_dump(job.dump, [] { return util::interrupt_requested(); });
  if (!source) {
    // The reader's text names the file it read; a file unpacked into a scratch folder is named as
    // the archive holds it instead (its path is gone), after the archive's.
    if (job.dump_named.empty()) return std::unexpected(source.error() + unchanged(target));
    const std::string why = util::replace_all(source.error(), job.dump, job.dump_named);
    return std::unexpected("import " + job.shown + ": " + why + unchanged(target));
  }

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
  const auto start = std::chrono::steady_clock::now();
  status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "reading");
  // The refusal of a dump far too small comes with the rows counted, before they are read in full.
  RowsCheck rows_check;
  std::string refusal;
  if (job.accept) {
    rows_check = [&](std::uint64_t rows) -> std::expected<void, std::string> {
      BuildCounts most;
      most.parts = rows;
      auto ok = job.accept(most);
      if (!ok) refusal = ok.error();
      return ok;
    };
  }
  BuildId build{};
  auto built = build_into(**source, temp, job.source, meter, rows_check, build);
  meter.clear();
  auto discard = [&temp] {
    ::unlink(index_scratch(temp).c_str());
    ::unlink(temp.c_str());
  };
  if (!built) {
    discard();
    if (!refusal.empty()) return std::unexpected(refusal + unchanged(target));
    if (built.error().is_interrupted()) return std::unexpected("import interrupted" + unchanged(target));
    return std::unexpected("import " + job.shown + ": " + built.error().text + unchanged(target));
  }
  if (job.accept) {
    if (auto ok = job.accept(built->counts); !ok) {
      discard();
      return std::unexpected(ok.error() + unchanged(target));
    }
  }
  if (auto ok = put_in_place(temp, target, build, dir.string()); !ok) {
    discard();
    if (ok.error().empty()) return std::unexpected("import interrupted" + unchanged(target));
    return std::unexpected(ok.error());
  }
  built->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

  ImportJob job{args.source, args.source, source_name, *target, {}, {}};
  // A zip archive (the published `cache.zip` with its volumes beside it, or a plain zip) is
  // unpacked into the cache folder first; the scratch copy goes whatever happens.
  std::optional<UnpackedDump> unpacked;
  util::InterruptGuard guard;
  if (unpack::looks_like_zip(args.source)) {
    auto volumes = archive_volumes(args.source);
    if (!volumes) return std::unexpected("import " + args.source + ": " + volumes.error() + unchanged(*target));
    auto cache = default_cache_folder();
    if (!cache) return std::unexpected(cache.error());
    auto done = unpack_dump(*volumes, *cache, *target, unpack::read_unpacked_size(volumes->back()));
    if (!done) {
      if (done.error().is_interrupted()) return std::unexpected("import interrupted" + unchanged(*target));
      return std::unexpected("import " + args.source + ": " + done.error().text + unchanged(*target));
    }
    unpacked.emplace(std::move(*done));
    job.dump = unpacked->path;
    job.dump_named = "its file " + fs::path(unpacked->path).filename().string();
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
      *target + " in " + util::duration_text(seconds) + ", " + rate + " parts/s" +
      (report->problems.count > 0 ? "; " + util::group_thousands(report->problems.count) + " rows skipped" : ""));
  return {};
}

}  // namespace derevu::catalogue
