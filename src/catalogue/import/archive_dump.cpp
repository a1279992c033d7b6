#include "catalogue/import/archive_dump.hpp"

#include <algorithm>
#include <filesystem>

#include "status/progress.hpp"
#include "unpack/split_zip.hpp"
#include "unpack/unpack.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace fs = std::filesystem;

std::expected<std::vector<std::string>, std::string> archive_volumes(const std::string& zip_path) {
  auto count = unpack::read_volume_count(zip_path);
  if (!count) return std::unexpected(count.error());
  const fs::path zip(zip_path);
  const fs::path dir = zip.parent_path();
  const std::string name = zip.filename().string();
  unsigned found = 0;
  std::error_code ec;
  while (found + 1 < *count && fs::is_regular_file(dir / unpack::volume_name(name, found + 1), ec)) ++found;
  auto names = unpack::volume_set(name, *count, found);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> paths;
  for (const auto& n : *names) paths.push_back((dir / n).string());
  return paths;
}

std::uint64_t catalogue_room_estimate(std::uint64_t dump_bytes) { return 2 * dump_bytes + dump_bytes / 4; }

std::uint64_t unpack_budget(const util::DiskRoom& cache, const util::DiskRoom& target) {
  // d + 2.25 d = free on one file system; d and 2.25 d on two, each within its own.
  if (cache.device == target.device) return cache.free / 13 * 4;
  return std::min(cache.free, target.free / 9 * 4);
}

namespace {

fs::path folder_of(const std::string& target) {
  return fs::path(target).has_parent_path() ? fs::path(target).parent_path() : fs::path(".");
}

// How far the file may grow, and how a file that grows past it is reported.
struct Limit {
  std::uint64_t most = 0;
  std::string past;  // the error once it grows past `most`
};

// The old catalogue stays until the new one is complete, so the unpacked dump and the new catalogue
// must fit beside each other: checked with the size declared, else the limit is what fits.
std::expected<Limit, ImportError> limit_for(const unpack::Entry& entry, std::optional<std::uint64_t> announced,
                                            const std::string& cache, const std::string& target) {
  const std::string target_dir = folder_of(target).string();
  const std::optional<std::uint64_t> size = entry.size ? entry.size : announced;
  if (size) {
    auto room = util::check_free_space(
        {{cache, *size, "the unpacked dump"}, {target_dir, catalogue_room_estimate(*size), "the new catalogue"}});
    if (!room) return std::unexpected(ImportError::failed(room.error()));
    return Limit{*size, "the archive is damaged: its file grows past the " + util::group_thousands(*size) +
                            " bytes its " + (entry.size ? "header" : "central directory") + " declares"};
  }
  auto cache_room = util::disk_room(cache);
  if (!cache_room) return std::unexpected(ImportError::failed(cache_room.error()));
  auto target_room = util::disk_room(target_dir);
  if (!target_room) return std::unexpected(ImportError::failed(target_room.error()));
  const std::uint64_t budget = unpack_budget(*cache_room, *target_room);
  return Limit{budget, "not enough free space in " + cache + " for the unpacked dump: the archive declares no size, " +
                           "and its file grows past the " + util::byte_size_text(budget) +
                           " that leave room for the new catalogue"};
}

}  // namespace

std::expected<UnpackedDump, ImportError> unpack_dump(const std::vector<std::string>& volumes, const std::string& cache,
                                                     const std::string& target,
                                                     std::optional<std::uint64_t> announced) {
  auto keep_going = [] { return !util::interrupt_requested(); };
  auto reader = unpack::ArchiveReader::open(volumes, keep_going);
  if (!reader) {
    if (util::interrupt_requested()) return std::unexpected(ImportError::interrupted());
    return std::unexpected(ImportError::failed("cannot unpack the archive: " + reader.error()));
  }
  const unpack::Entry& entry = (*reader)->entry();
  auto limit = limit_for(entry, announced, cache, target);
  if (!limit) return std::unexpected(limit.error());
  // What killed runs left behind goes first: a dump of several gigabytes each.
  util::remove_dead_scratch_folders(cache, unpack_folder_prefix);
  auto folder = util::ScratchFolder::create_locked(cache, unpack_folder_prefix);
  if (!folder) return std::unexpected(ImportError::failed(folder.error()));

  std::string base = fs::path(entry.name).filename().string();
  if (base.empty() || base == "." || base == "..") base = "dump";
  UnpackedDump unpacked{std::move(*folder), {}, 0};
  unpacked.path = unpacked.folder.file(base);
  status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "unpacking " + base);
  const std::uint64_t total = entry.size.value_or(announced.value_or(0));
  auto done = (*reader)->extract_to(
      unpacked.path,
      [&](std::uint64_t written) {
        meter.update(written, total);
        unpacked.bytes = written;
        return !util::interrupt_requested();
      },
      limit->most);
  meter.clear();
  // A read the interruption cut short reads to the archive reader as a truncated archive: the cause
  // is the interruption, and the archive is not to be called damaged for it.
  if (!done && util::interrupt_requested()) return std::unexpected(ImportError::interrupted());
  if (!done) {
    switch (done.error().kind) {
      case unpack::UnpackFailure::Kind::Write:
        return std::unexpected(ImportError::failed(done.error().text));
      case unpack::UnpackFailure::Kind::TooLarge:
        return std::unexpected(ImportError::failed(limit->past));
      case unpack::UnpackFailure::Kind::Archive:
        break;
    }
    return std::unexpected(ImportError::failed("the archive is damaged: " + done.error().text));
  }
  if (*done == unpack::Extracted::Stopped) return std::unexpected(ImportError::interrupted());
  return unpacked;
}

}  // namespace derevu::catalogue
