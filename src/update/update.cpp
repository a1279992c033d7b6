#include "update/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "backend/download.hpp"
#include "catalogue/import/archive_dump.hpp"
#include "catalogue/import/import.hpp"
#include "catalogue/paths.hpp"
#include "catalogue/search/freshness.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "status/progress.hpp"
#include "status/status.hpp"
#include "unpack/split_zip.hpp"
#include "update/source.hpp"
#include "util/disk.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace derevu::update {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The published volumes are 50 MB on a static site: a few patient retries ride out a bad moment.
const backend::RetryPolicy retry_policy{5, std::chrono::milliseconds(1000)};

// A volume of the archive: its name, where it is (a URL or a path) and what it looked like.
struct Volume {
  std::string name;
  std::string where;
  backend::Validators validators;
};

// The volumes found: the numbered ones up to the first missing one, and the archive's last.
struct Found {
  std::vector<Volume> numbered;
  Volume last;
};

bool keep_going() { return !util::interrupt_requested(); }

// A line for logs and agents; a terminal has the progress bar's label instead.
void say(const std::string& line) {
  if (!status::stderr_is_terminal()) status::write_stderr(line + "\n");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Error kinds of the steps below: a failure with its text, or the user's interruption.
struct Stop {
  bool interrupted = false;
  std::string text;
};
std::unexpected<Stop> failed(std::string text) { return std::unexpected(Stop{false, std::move(text)}); }
std::unexpected<Stop> interrupted() { return std::unexpected(Stop{true, {}}); }

std::expected<Found, Stop> look_remote(const Source& source) {
  Found found;
  for (unsigned i = 1; i < 1000; ++i) {
    if (!keep_going()) return interrupted();
    std::string name = unpack::volume_name(source.archive_name, i);
    auto remote = backend::look_up(source.base + name, retry_policy, keep_going);
    if (!remote) return keep_going() ? failed(remote.error()) : interrupted();
    if (!remote->found) break;
    found.numbered.push_back({name, source.base + name, remote->validators});
  }
  auto last = backend::look_up(source.archive(), retry_policy, keep_going);
  if (!last) return keep_going() ? failed(last.error()) : interrupted();
  if (!last->found) return failed("no " + source.archive_name + " at " + source.base + " (HTTP 404)");
  found.last = {source.archive_name, source.archive(), last->validators};
  return found;
}

// A local volume's size and modification time stand for the validators a server would send.
std::optional<backend::Validators> local_validators(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  backend::Validators v;
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.last_modified = std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  return v;
}

std::expected<Found, Stop> look_local(const Source& source) {
  Found found;
  const fs::path dir(source.base);
  for (unsigned i = 1; i < 1000; ++i) {
    std::string name = unpack::volume_name(source.archive_name, i);
    auto v = local_validators(dir / name);
    if (!v) break;
    found.numbered.push_back({name, (dir / name).string(), *v});
  }
  auto last = local_validators(dir / source.archive_name);
  if (!last) return failed("no " + source.archive_name + " in " + source.base);
  found.last = {source.archive_name, (dir / source.archive_name).string(), *last};
  return found;
}

UpdateState state_of(const Source& source, const Found& found, const std::string& built) {
  UpdateState state{source.archive(), built, {}};
  for (const auto& v : found.numbered) state.volumes.push_back({v.name, v.validators});
  state.volumes.push_back({found.last.name, found.last.validators});
  return state;
}

// The catalogue in use, when there is one that this version reads.
std::optional<catalogue::CatalogueFacts> facts_of(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto store = catalogue::SqliteStore::open_file(path, 1);
  if (!store) return std::nullopt;
  return (*store)->facts();
}

struct Downloads {
  std::vector<std::string> paths;  // in reading order
  std::uint64_t bytes = 0;
  double seconds = 0;
};

// Downloads the volumes the archive counts into `into` (its room checked first; messages name the
// folder `shown`): first its last volume (small, and the one that says how many there are), then the
// numbered ones. A volume half-downloaded when the work stops is removed.

std::expected<Downloads, Stop> download_volumes(const Source& source, const Found& found, const std::string& into,
                                                const std::string& shown) {
  const auto start = Clock::now();
  Downloads done;
  std::uint64_t total = found.last.validators.size.value_or(0);
  for (const auto& v : found.numbered) total += v.validators.size.value_or(0);
  if (auto room = util::check_free_space({{shown, total, "the downloaded volumes"}}); !room)
    return failed(room.error());

  status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "downloading");
  say("downloading " + source.archive_name + " and its volumes (" + util::byte_size_text(total) + ") from " +
      source.base);
  auto fetch = [&](const Volume& v, const std::string& label) -> std::expected<std::string, Stop> {
    const std::string path = (fs::path(into) / v.name).string();
    meter.relabel(label);
    const std::uint64_t before = done.bytes;
    auto fetched = backend::download(v.where, path, retry_policy, [&](std::uint64_t bytes, std::uint64_t) {
      meter.update(before + bytes, total);
      return keep_going();
    });
    if (!fetched || fetched->outcome == backend::Downloaded::Stopped) {
      std::error_code ec;
      fs::remove(path, ec);  // a part of a volume is of no use to anyone
      if (!fetched) return failed(fetched.error());
      return interrupted();
    }
    if (v.validators.size && fetched->validators.size != v.validators.size) {
      return failed(v.where + " changed on the server during the update; run derevu update again");
    }
    done.bytes += fetched->validators.size.value_or(0);
    return path;
  };

  const std::size_t count = found.numbered.size() + 1;
  auto last = fetch(
      found.last, "downloading " + found.last.name + " (" + std::to_string(count) + "/" + std::to_string(count) + ")");
  if (!last) {
    meter.clear();
    return std::unexpected(last.error());
  }
  auto volumes = unpack::read_volume_count(*last);
  if (!volumes) {
    meter.clear();
    // Named as it is on the server: the downloaded copy is gone with the scratch folder.
    return failed(util::replace_all(volumes.error(), *last, found.last.name));
  }
  auto names = unpack::volume_set(source.archive_name, *volumes, static_cast<unsigned>(found.numbered.size()));
  if (!names) {
    meter.clear();
    return failed(names.error() + " at " + source.base);
  }
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    auto path = fetch(found.numbered[i], "downloading " + found.numbered[i].name + " (" + std::to_string(i + 1) + "/" +
                                             std::to_string(names->size()) + ")");
    if (!path) {
      meter.clear();
      return std::unexpected(path.error());
    }
    done.paths.push_back(*path);
  }
  meter.clear();
  done.paths.push_back(*last);
  done.seconds = seconds_since(start);
  return done;
}

std::expected<std::vector<std::string>, Stop> local_volumes(const Source& source, const Found& found) {
  auto count = unpack::read_volume_count(found.last.where);
  if (!count) return failed(count.error());
  auto names = unpack::volume_set(source.archive_name, *count, static_cast<unsigned>(found.numbered.size()));
  if (!names) return failed(names.error() + " in " + source.base);
  std::vector<std::string> paths;
  for (const auto& name : *names) paths.push_back((fs::path(source.base) / name).string());
  return paths;
}

// Writes the state beside the catalogue through a scratch file, so that a half-written state never
// passes for a whole one.
std::expected<void, std::string> write_state(const std::string& target, const UpdateState& state) {
  const std::string path = state_path(target);
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << state_text(state);
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return std::unexpected("write " + path);
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected("write " + path + ": " + ec.message());
  }
  return {};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The volumes on this machine, and the downloads that brought them (none for a local folder).
struct Volumes {
  std::vector<std::string> paths;  // in reading order
  std::optional<Downloads> downloads;
};

// One update of one catalogue from one source; each step's error is the text the user sees.
class Update {
 public:
  Update(const UpdateArgs& args, std::string target, Source source)
      : args_(args), target_(std::move(target)), source_(std::move(source)), old_(facts_of(target_)) {}

  std::expected<void, std::string> run() {
    // 1. What is there now, and whether the catalogue was made from exactly that.
    auto found = source_.kind == Source::Kind::Remote ? look_remote(source_) : look_local(source_);
    if (!found) return std::unexpected(stopped(found.error()));
    if (up_to_date(*found)) return {};

    // 2. The volumes on this machine: downloaded into the cache folder, or where they are.
    auto cache = catalogue::default_cache_folder();
    if (!cache) return std::unexpected(cache.error());
    kept_ = *cache + "/dump";
    auto work = util::ScratchFolder::create(*cache + "/update-" + std::to_string(getpid()));
    if (!work) return std::unexpected(work.error());
    auto volumes = volumes_here(*found, *cache, work->path());
    if (!volumes) return std::unexpected(volumes.error());

    // 3. Its one file, unpacked beside the volumes; they go as soon as they are read, unless kept.
    auto unpacked = unpack(*volumes, *cache, work->file("unpacked"));
    if (!unpacked) return std::unexpected(unpacked.error());

    // 4. The import, refused at the last moment when the dump looks like a restart from empty.
    auto report = import(*unpacked);
    if (!report) return std::unexpected(report.error());

    // 5. What was read, kept beside the catalogue for the next update.
    if (auto written = write_state(target_, state_of(source_, *found, report->built)); !written) {
      status::print_warn("could not keep what was read (" + written.error() +
                         "): the next update downloads everything again");
    }
    status::print_ok(summary(*volumes, *unpacked, *report));
    if (args_.keep_download && volumes->downloads) {
      status::print_ok("the volumes are kept in " + kept_ + " (derevu update --from " + kept_ + " reads them again)");
    }
    return {};
  }

 private:
  std::string unchanged_note() const {
    std::error_code ec;
    return fs::exists(target_, ec) ? "; " + target_ + " is unchanged" : std::string();
  }
  std::string stopped(const Stop& stop) const {
    if (stop.interrupted) return "update interrupted" + unchanged_note();
    return "update from " + source_.archive() + ": " + stop.text + unchanged_note();
  }

  // Whether the catalogue in use was made from exactly the volumes found (then says so), unless
  // forced.
  bool up_to_date(const Found& found) const {
    if (args_.force || !old_) return false;
    auto stored = parse_state(read_text(state_path(target_)));
    if (!stored || !unchanged(*stored, state_of(source_, found, old_->built))) return false;
    status::print_ok(target_ + " is up to date with " + source_.archive() + " (" + util::group_thousands(old_->parts) +
                     " parts; " + catalogue::dates_text(*old_) + "); nothing to do (--force updates it anyway)");
    return true;
  }

  // Remote volumes are downloaded into `work` (or, to be kept, into the cache's `dump/`); local ones
  // are read where they are.
  std::expected<Volumes, std::string> volumes_here(const Found& found, const std::string& cache,
                                                   const std::string& work) const {
    Volumes volumes;
    if (source_.kind == Source::Kind::Local) {
      auto local = local_volumes(source_, found);
      if (!local) return std::unexpected(stopped(local.error()));
      volumes.paths = std::move(*local);
      return volumes;
    }
    std::string into = work;
    if (args_.keep_download) {
      std::error_code ec;
      fs::create_directories(kept_, ec);
      if (ec) return std::unexpected("create " + kept_ + ": " + ec.message());
      into = kept_;
    }
    auto fetched = download_volumes(source_, found, into, args_.keep_download ? kept_ : cache);
    if (!fetched) return std::unexpected(stopped(fetched.error()));
    volumes.paths = fetched->paths;
    volumes.downloads = std::move(*fetched);
    return volumes;
  }

  std::expected<catalogue::UnpackedDump, std::string> unpack(const Volumes& volumes, const std::string& cache,
                                                             const std::string& into) const {
    say("unpacking " + source_.archive_name);
    auto unpacked = catalogue::unpack_dump(volumes.paths, cache, into, target_);
    if (!unpacked) {
      if (unpacked.error().is_interrupted()) return std::unexpected("update interrupted" + unchanged_note());
      return std::unexpected(stopped({false, unpacked.error().text}));
    }
    if (volumes.downloads && !args_.keep_download) {
      std::error_code ec;
      for (const auto& path : volumes.paths) fs::remove(path, ec);
    }
    return std::move(*unpacked);
  }

  std::expected<catalogue::ImportReport, std::string> import(const catalogue::UnpackedDump& unpacked) const {
    say("importing " + fs::path(unpacked.path).filename().string());
    catalogue::ImportJob job{unpacked.path, source_.archive(), source_.archive(), target_, {}};
    if (!args_.force && old_ && !old_->sample) {
      const std::uint64_t old_parts = old_->parts;
      job.accept = [old_parts](const catalogue::BuildCounts& counts) -> std::expected<void, std::string> {
        if (auto refusal = shrink_refusal(old_parts, counts.parts)) return std::unexpected(*refusal);
        return {};
      };
    }
    auto report = catalogue::import_dump(job);
    if (report) catalogue::warn_row_problems(report->problems);
    return report;
  }

  // "updated T from S: N parts (…), data of D (downloaded …, unpacked …, imported in …)".
  std::string summary(const Volumes& volumes, const catalogue::UnpackedDump& unpacked,
                      const catalogue::ImportReport& report) const {
    std::string how;
    if (volumes.downloads) {
      how += "downloaded " + util::byte_size_text(volumes.downloads->bytes) + " in " +
             util::duration_text(volumes.downloads->seconds) + ", ";
    }
    how += "unpacked " + util::byte_size_text(unpacked.bytes) + ", imported in " + util::duration_text(report.seconds);
    std::string date = report.dump_date.empty() ? "undated data" : "data of " + report.dump_date.substr(0, 10);
    return "updated " + target_ + " from " + source_.archive() + ": " + catalogue::counts_text(report.counts) + ", " +
           date + " (" + how + ")";
  }

  const UpdateArgs& args_;
  const std::string target_;
  const Source source_;
  const std::optional<catalogue::CatalogueFacts> old_;  // the catalogue in use, when this version reads it
  std::string kept_;                                    // where kept volumes go: the cache's `dump/`
};

}  // namespace

std::expected<void, std::string> run_update(const UpdateArgs& args) {
  auto target = catalogue::catalogue_target(args.catalogue);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  auto source = parse_source(args.from, fs::is_directory(args.from, ec));
  if (!source) return std::unexpected(source.error());
  if (source->kind == Source::Kind::Local) source->base = fs::absolute(source->base, ec).lexically_normal().string();
  util::InterruptGuard guard;
  return Update(args, *target, std::move(*source)).run();
}

}  // namespace derevu::update
