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

// The published volumes are 50 MB on a static site: a few patient retries ride out a bad moment,
// and a rate under 1 kB/s over two minutes would never bring 600 MB (the policy's defaults).
const backend::RetryPolicy retry_policy{};

// The first look at a server: a refused connection or an unknown host is a wrong --from, not a
// bad moment, and fails at once.
backend::RetryPolicy first_contact() {
  backend::RetryPolicy policy = retry_policy;
  policy.unreachable_is_final = true;
  return policy;
}

// Where the downloads go, in the cache folder: kept after a failure, so that the next run goes on
// from them, with the record of what they are beside them.
constexpr const char* download_folder = "download";
constexpr const char* download_record = "volumes.json";

// A volume of the archive: its name, where it is (a URL or a path) and what it looked like.
struct Volume {
  std::string name;
  std::string where;
  backend::Validators validators;
};

// The volumes found: the archive's last (always), and the numbered ones when they were looked at
// (a remote's are looked at only once its last volume says how many there are, or when it is the
// one the last update read).
struct Found {
  std::vector<Volume> numbered;
  Volume last;
  bool numbered_known = false;
};

bool keep_going() { return !util::interrupt_requested(); }

// A line for logs and agents; a terminal has the progress bar's label instead.
void say(const std::string& line) {
  if (!status::stderr_is_terminal()) status::write_stderr(util::terminal_text(line) + "\n");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Error kinds of the steps below: a failure with its text, or the user's interruption. `kept`: the
// downloads so far stay for the next run (a download that broke, the user's stop), and the message
// says so; otherwise they go.
struct Stop {
  bool interrupted = false;
  std::string text;
  bool kept = false;
};
std::unexpected<Stop> failed(std::string text, bool kept = false) {
  return std::unexpected(Stop{false, std::move(text), kept});
}
std::unexpected<Stop> interrupted(bool kept = false) { return std::unexpected(Stop{true, {}, kept}); }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` to `path` through a scratch file, so that a half-written file never passes for a
// whole one.
std::expected<void, std::string> write_whole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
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

// The progress of a look or a download on `meter`: the figures, and in words what the figures
// alone would hide, a stall ("no data for 20 s") or a pause before another attempt ("connection
// lost, retrying 2/5"). False once the user interrupted.
class Shown {
 public:
  Shown(status::ProgressMeter& meter, std::uint64_t before, std::uint64_t total)
      : meter_(meter), before_(before), total_(total) {}
  bool operator()(const backend::DownloadStatus& s) {
    if (total_ > 0 || s.done > 0) meter_.update(before_ + s.done, total_);
    std::string note;
    if (!s.failed.empty()) {
      note = s.failed + ", retrying " + std::to_string(s.next_attempt) + "/" + std::to_string(s.attempts);
    } else if (s.quiet >= 10) {
      note = "no data for " + std::to_string(static_cast<int>(s.quiet) / 10 * 10) + " s";
    }
    if (note != note_) meter_.note(note_ = note);
    return keep_going();
  }

 private:
  status::ProgressMeter& meter_;
  std::uint64_t before_, total_;
  std::string note_;
};

// Looks at the remote: first the archive's last volume (the first contact with the server); when
// it is the one the last update read (`stored`), also the numbered volumes that update read, so
// that an unchanged remote is told without downloading anything.
std::expected<Found, Stop> look_remote(const Source& source, const std::optional<UpdateState>& stored,
                                       status::ProgressMeter& meter) {
  Found found;
  meter.relabel("looking at " + source.archive_name);
  Shown shown(meter, 0, 0);
  auto last = backend::look_up(source.remote(source.archive_name), first_contact(), std::ref(shown));
  if (!last) return keep_going() ? failed(last.error()) : interrupted();
  if (!last->found) return failed("no " + source.archive_name + " at " + source.base + " (HTTP 404)");
  found.last = {source.archive_name, source.archive(), last->validators};
  const VolumeState now_last{source.archive_name, last->validators};
  if (!stored || stored->source != source.archive() || stored->volumes.empty() || stored->volumes.back() != now_last)
    return found;
  for (std::size_t i = 1; i < stored->volumes.size(); ++i) {
    const std::string name = unpack::volume_name(source.archive_name, static_cast<unsigned>(i));
    meter.relabel("looking at " + name);
    auto remote = backend::look_up(source.remote(name), retry_policy, std::ref(shown));
    if (!remote) return keep_going() ? failed(remote.error()) : interrupted();
    if (!remote->found) return found;  // looked at again once the count is read, and reported
    found.numbered.push_back({name, source.base + name, remote->validators});
  }
  found.numbered_known = true;
  return found;
}

// A local volume's size and modification time stand for the validators a server would send.
// Nothing when there is no such file; an error for one that is not a regular file (a FIFO would make
// the unpack wait for ever).
std::expected<std::optional<backend::Validators>, Stop> local_validators(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (auto refusal = util::not_a_regular_file(path.string())) return failed(*refusal);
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
    if (!v) return std::unexpected(v.error());
    if (!*v) break;
    found.numbered.push_back({name, (dir / name).string(), **v});
  }
  auto last = local_validators(dir / source.archive_name);
  if (!last) return std::unexpected(last.error());
  if (!*last) return failed("no " + source.archive_name + " in " + source.base);
  found.last = {source.archive_name, (dir / source.archive_name).string(), **last};
  found.numbered_known = true;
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

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct Downloads {
  std::vector<std::string> paths;  // in reading order
  std::uint64_t bytes = 0;         // fetched in this run
  double seconds = 0;
  std::optional<std::uint64_t> unpacked;  // the dump's size as the archive announces it
};

// The download of a remote's volumes into the cache's download folder, which one run at a time
// holds locked and which keeps what failed runs fetched: first the archive's last volume (small,
// and the one that says how many volumes there are and how large the dump is unpacked), then,
// once the room for all of it is checked, the numbered ones. A volume an earlier run left is gone
// on from where it stopped when the server still has the same one.
class VolumeDownload {
 public:
  VolumeDownload(const Source& source, std::string folder, std::string cache, std::string target_dir)
      : source_(source),
        folder_(std::move(folder)),
        cache_(std::move(cache)),
        target_dir_(std::move(target_dir)),
        record_path_((fs::path(folder_) / download_record).string()),
        recorded_(parse_state(read_text(record_path_))) {}

  std::expected<Downloads, Stop> run(Found& found) {
    const auto start = Clock::now();
    say("downloading " + source_.archive_name + " and its volumes from " + source_.base);
    status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "downloading " + source_.archive_name);
    meter_ = &meter;
    auto done = fetch_all(found);
    meter.clear();
    if (!done) return std::unexpected(done.error());
    done_.seconds = seconds_since(start);
    return std::move(done_);
  }

 private:
  std::expected<void, Stop> fetch_all(Found& found) {
    // 1. The last volume, with room for it alone (the others' sizes are not known yet).
    if (auto room = room_for({found.last}, std::nullopt); !room) return std::unexpected(room.error());
    if (auto kept = keep_record(found); !kept) return std::unexpected(kept.error());
    auto last = fetch(found.last, "downloading " + found.last.name, 0, found.last.validators.size.value_or(0));
    if (!last) return std::unexpected(last.error());
    // 2. As many numbered volumes as it counts, looked at unless they were.
    auto count = unpack::read_volume_count(*last);
    if (!count) return failed(util::replace_all(count.error(), *last, found.last.name));  // named as on the server
    if (!found.numbered_known || found.numbered.size() + 1 != *count) {
      if (auto looked = look_numbered(found, *count); !looked) return std::unexpected(looked.error());
    }
    auto names = unpack::volume_set(source_.archive_name, *count, static_cast<unsigned>(found.numbered.size()));
    if (!names) return failed(names.error() + " at " + source_.base);
    found.numbered.resize(*count - 1);
    // 3. Room for the rest, the unpacked dump and the new catalogue, before the long part.
    done_.unpacked = unpack::read_unpacked_size(*last);
    if (auto room = room_for(found.numbered, done_.unpacked); !room) return std::unexpected(room.error());
    if (auto kept = keep_record(found); !kept) return std::unexpected(kept.error());
    // 4. The numbered volumes in order, their progress as one.
    std::uint64_t total = 0;
    for (const auto& v : found.numbered) total += v.validators.size.value_or(0);
    meter_->begin("downloading the volumes");
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < found.numbered.size(); ++i) {
      const Volume& v = found.numbered[i];
      const std::string label = "downloading " + v.name + " (" + std::to_string(i + 1) + "/" +
                                std::to_string(found.numbered.size() + 1) + ")";
      auto path = fetch(v, label, before, total);
      if (!path) return std::unexpected(path.error());
      before += v.validators.size.value_or(size_of(*path));
      done_.paths.push_back(*path);
    }
    done_.paths.push_back(*last);
    return {};
  }

 private:
  // Room for what is left to download of `volumes` and, when its size is known, the unpacked dump
  // and the catalogue built from it; all in the cache's name, where the download folder is.
  std::expected<void, Stop> room_for(const std::vector<Volume>& volumes, std::optional<std::uint64_t> unpacked) {
    std::uint64_t left = 0;
    for (const auto& v : volumes) {
      const std::uint64_t size = v.validators.size.value_or(0);
      left += size - std::min(size, resumable(v));
    }
    std::vector<util::SpaceNeed> needs{{cache_, left, "the downloaded volumes"}};
    if (unpacked) {
      needs.push_back({cache_, *unpacked, "the unpacked dump"});
      needs.push_back({target_dir_, catalogue::catalogue_room_estimate(*unpacked), "the new catalogue"});
    }
    if (auto room = util::check_free_space(needs); !room) return failed(room.error());
    return {};
  }

  // HEADs the numbered volumes 1 … count - 1, up to the first one missing.
  std::expected<void, Stop> look_numbered(Found& found, unsigned count) {
    found.numbered.clear();
    Shown shown(*meter_, 0, 0);
    for (unsigned i = 1; i < count; ++i) {
      const std::string name = unpack::volume_name(source_.archive_name, i);
      meter_->relabel("looking at " + name);
      auto remote = backend::look_up(source_.remote(name), retry_policy, std::ref(shown));
      if (!remote) return keep_going() ? failed(remote.error()) : interrupted();
      if (!remote->found) break;
      found.numbered.push_back({name, source_.base + name, remote->validators});
    }
    found.numbered_known = true;
    return {};
  }

  // The record of the volumes being downloaded, written before their bytes, so that a later run
  // knows which server files its partial volumes are parts of.
  std::expected<void, Stop> keep_record(const Found& found) {
    UpdateState record{source_.archive(), {}, {}};
    for (const auto& v : found.numbered) record.volumes.push_back({v.name, v.validators});
    record.volumes.push_back({found.last.name, found.last.validators});
    if (auto ok = write_whole(record_path_, state_text(record)); !ok) return failed(ok.error());
    return {};
  }

  std::string path_of(const Volume& v) const { return (fs::path(folder_) / v.name).string(); }

  // The bytes of `v` an earlier run left that may be continued.
  std::uint64_t resumable(const Volume& v) const {
    return resumable_bytes(recorded_, source_.archive(), {v.name, v.validators}, size_of(path_of(v)));
  }

  // Downloads `v` (going on from what an earlier run left) under `label`; its progress is shown
  // among `total` bytes, of which `before` were done before it.
  std::expected<std::string, Stop> fetch(const Volume& v, const std::string& label, std::uint64_t before,
                                         std::uint64_t total) {
    const std::string path = path_of(v);
    const std::uint64_t have = resumable(v);
    if (v.validators.size && have == *v.validators.size) return path;  // whole already
    meter_->relabel(label);
    Shown shown(*meter_, before, total);
    auto fetched = backend::download(source_.remote(v.name), path, retry_policy,
                                     {v.validators.size, have, v.validators}, std::ref(shown));
    if (!fetched) return failed(fetched.error().text, fetched.error().resumable);
    if (fetched->outcome == backend::Downloaded::Stopped) return interrupted(true);
    if (v.validators.size && fetched->validators.size != v.validators.size) {
      return failed(v.where + " changed on the server during the update; run the update again");
    }
    done_.bytes += fetched->validators.size.value_or(0) - have;
    return path;
  }

  const Source& source_;
  const std::string folder_, cache_, target_dir_, record_path_;
  const std::optional<UpdateState> recorded_;
  Downloads done_;
  status::ProgressMeter* meter_ = nullptr;  // the download's, while it runs
};

std::expected<std::vector<std::string>, Stop> local_volumes(const Source& source, const Found& found) {
  auto count = unpack::read_volume_count(found.last.where);
  if (!count) return failed(count.error());
  auto names = unpack::volume_set(source.archive_name, *count, static_cast<unsigned>(found.numbered.size()));
  if (!names) return failed(names.error() + " in " + source.base);
  std::vector<std::string> paths;
  for (const auto& name : *names) paths.push_back((fs::path(source.base) / name).string());
  return paths;
}

// The volumes on this machine, and the downloads that brought them (none for a local folder).
struct Volumes {
  std::vector<std::string> paths;  // in reading order
  std::optional<Downloads> downloads;
};

// One update of one catalogue from one source; each step's error is the text the user sees.
class Update {
 public:
  Update(const UpdateArgs& args, std::string target, Source source, std::string cache)
      : args_(args),
        target_(std::move(target)),
        source_(std::move(source)),
        cache_(std::move(cache)),
        downloads_((fs::path(cache_) / download_folder).string()),
        kept_(cache_ + "/dump"),
        old_(facts_of(target_)) {}

  std::expected<void, std::string> run() {
    // 1. What is there now, and whether the catalogue was made from exactly that.
    auto found = look();
    if (!found) return std::unexpected(stopped(found.error()));
    if (up_to_date(*found)) return {};

    // 2. The volumes on this machine: downloaded into the cache folder, or where they are.
    auto volumes = volumes_here(*found);
    if (!volumes) return std::unexpected(stopped(volumes.error()));

    // 3. Its one file, unpacked into the cache folder; the volumes go once it is, unless kept.
    auto unpacked = unpack(*volumes);
    if (!unpacked) return std::unexpected(unpacked.error());

    // 4. The import, refused as soon as the dump looks like a restart from empty.
    auto report = import(*unpacked);
    if (!report) return std::unexpected(report.error());

    // 5. What was read, kept beside the catalogue for the next update.
    if (auto written = write_whole(state_path(target_), state_text(state_of(source_, *found, report->built)));
        !written) {
      status::print_warn("could not keep what was read (" + written.error() +
                         "): the next update downloads everything again");
    }
    status::print_ok(summary(*volumes, *unpacked, *report));
    if (args_.keep_download && volumes->downloads) {
      status::print_ok("the volumes are kept in " + kept_ + " (" + catalogue::update_command(kept_, args_.catalogue) +
                       " reads them again)");
    }
    return {};
  }

 private:
  std::string unchanged_note() const {
    std::error_code ec;
    return fs::exists(target_, ec) ? "; " + target_ + " is unchanged" : std::string();
  }
  // The command that runs this update again, as the user gave it.
  std::string again(std::string_view flags = {}) const {
    return catalogue::update_command(util::split_userinfo(args_.from).url, args_.catalogue, flags);
  }
  // The error text of a step; the downloads are kept for the next run only when the step says so
  // (a broken download, the user's stop) and there are some, and the text says so then.
  std::string stopped(const Stop& stop) const {
    std::string kept;
    const std::uint64_t bytes = stop.kept && source_.kind == Source::Kind::Remote ? downloaded_bytes() : 0;
    if (bytes > 0) {
      kept = "; the " + util::byte_size_text(bytes) + " downloaded so far are kept: " + again() + " goes on from there";
    } else {
      forget_downloads();
    }
    if (stop.interrupted) return "update interrupted" + unchanged_note() + kept;
    return "update from " + source_.archive() + ": " + stop.text + unchanged_note() + kept;
  }

  std::uint64_t downloaded_bytes() const {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads_, ec)) {
      if (e.path().filename() != download_record) bytes += size_of(e.path().string());
    }
    return bytes;
  }

  // The download folder emptied and removed (what it held is read, or of no use to a later run).
  void forget_downloads() const {
    if (!lock_) return;  // another run's, or none
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads_, ec)) fs::remove(e.path(), ec);
    fs::remove(downloads_, ec);
  }

  std::expected<Found, Stop> look() {
    if (source_.kind == Source::Kind::Local) return look_local(source_);
    status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "looking at " + source_.archive_name);
    auto found = look_remote(source_, stored_, meter);
    meter.clear();
    return found;
  }

  // Whether the catalogue in use was made from exactly the volumes found (then says so), unless
  // forced.
  bool up_to_date(const Found& found) const {
    if (args_.force || !old_ || !stored_ || !found.numbered_known) return false;
    if (!unchanged(*stored_, state_of(source_, found, old_->built))) return false;
    status::print_ok(target_ + " is up to date with " + source_.archive() + " (" + util::group_thousands(old_->parts) +
                     " parts; " + catalogue::dates_text(*old_) + "); nothing to do (--force updates it anyway)");
    return true;
  }

  // Remote volumes are downloaded into the cache's download folder; local ones are read where they
  // are.
  std::expected<Volumes, Stop> volumes_here(Found& found) {
    Volumes volumes;
    if (source_.kind == Source::Kind::Local) {
      auto local = local_volumes(source_, found);
      if (!local) return std::unexpected(local.error());
      volumes.paths = std::move(*local);
      return volumes;
    }
    auto lock = util::FolderLock::take(downloads_);
    if (!lock) return failed(lock.error() + " (another derevu update may be running)");
    lock_.emplace(std::move(*lock));
    fs::path target_dir = fs::path(target_).has_parent_path() ? fs::path(target_).parent_path() : fs::path(".");
    VolumeDownload download(source_, downloads_, cache_, target_dir.string());
    auto fetched = download.run(found);
    if (!fetched) return std::unexpected(fetched.error());
    volumes.paths = fetched->paths;
    volumes.downloads = std::move(*fetched);
    return volumes;
  }

  std::expected<catalogue::UnpackedDump, std::string> unpack(const Volumes& volumes) const {
    say("unpacking " + source_.archive_name);
    const std::optional<std::uint64_t> announced =
        volumes.downloads ? volumes.downloads->unpacked : unpack::read_unpacked_size(volumes.paths.back());
    auto unpacked = catalogue::unpack_dump(volumes.paths, cache_, target_, announced);
    if (!unpacked) {
      // Whole volumes stay for a run the user stopped; those that did not unpack are of no use, and
      // a full disk needs their room.
      if (unpacked.error().is_interrupted()) return std::unexpected(stopped(Stop{true, {}, true}));
      return std::unexpected(stopped(Stop{false, unpacked.error().text, false}));
    }
    if (volumes.downloads) keep_or_remove(volumes.downloads->paths);
    return std::move(*unpacked);
  }

  // The downloaded volumes, read: moved to the cache's `dump/` when they are to be kept (the
  // volumes of an older archive there go first), else removed.
  void keep_or_remove(const std::vector<std::string>& paths) const {
    std::error_code ec;
    if (args_.keep_download) {
      fs::create_directories(kept_, ec);
      for (const auto& e : fs::directory_iterator(kept_, ec)) {
        const std::string name = e.path().filename().string();
        if (name == source_.archive_name || name.starts_with(fs::path(source_.archive_name).stem().string() + ".z"))
          fs::remove(e.path(), ec);
      }
      for (const auto& path : paths) fs::rename(path, fs::path(kept_) / fs::path(path).filename(), ec);
    }
    forget_downloads();
  }

  std::expected<catalogue::ImportReport, std::string> import(const catalogue::UnpackedDump& unpacked) const {
    const std::string name = fs::path(unpacked.path).filename().string();
    say("importing " + name);
    catalogue::ImportJob job{unpacked.path, source_.archive(), source_.archive(), target_, {}, "its file " + name};
    if (!args_.force && old_ && !old_->sample) {
      const std::uint64_t old_parts = old_->parts;
      job.accept = [old_parts, force = again("--force")](
                       const catalogue::BuildCounts& counts) -> std::expected<void, std::string> {
        if (auto refusal = shrink_refusal(old_parts, counts.parts, force)) return std::unexpected(*refusal);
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
  const std::string cache_;
  const std::string downloads_;                         // the cache's download folder
  const std::string kept_;                              // where kept volumes go: the cache's `dump/`
  const std::optional<catalogue::CatalogueFacts> old_;  // the catalogue in use, when this version reads it
  // What the last update read, when the catalogue it wrote is still the one in use.
  const std::optional<UpdateState> stored_ = old_ ? parse_state(read_text(state_path(target_))) : std::nullopt;
  std::optional<util::FolderLock> lock_;  // the download folder, while this run uses it
};

}  // namespace

std::expected<void, std::string> run_update(const UpdateArgs& args) {
  auto target = catalogue::catalogue_target(args.catalogue);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  auto source = parse_source(args.from, fs::is_directory(util::split_userinfo(args.from).url, ec));
  if (!source) return std::unexpected(source.error());
  if (source->kind == Source::Kind::Local) source->base = fs::absolute(source->base, ec).lexically_normal().string();
  auto cache = catalogue::default_cache_folder();
  if (!cache) return std::unexpected(cache.error());
  // What older versions left when they were killed: folders named by process id, gigabytes each.
  util::remove_dead_scratch_folders(*cache, "update-");
  util::InterruptGuard guard;
  return Update(args, *target, std::move(*source), *cache).run();
}

}  // namespace derevu::update
