#include "catalogue/import/archive_dump.hpp"

#include <filesystem>

#include "status/progress.hpp"
#include "unpack/split_zip.hpp"
#include "unpack/unpack.hpp"
#include "util/interrupt.hpp"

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

std::uint64_t catalogue_room_estimate(std::uint64_t dump_bytes) { return dump_bytes + dump_bytes / 4; }

std::expected<UnpackedDump, ImportError> unpack_dump(const std::vector<std::string>& volumes, const std::string& cache,
                                                     const std::string& scratch, const std::string& target) {
  auto keep_going = [] { return !util::interrupt_requested(); };
  auto reader = unpack::ArchiveReader::open(volumes, keep_going);
  if (!reader) {
    if (util::interrupt_requested()) return std::unexpected(ImportError::interrupted());
    return std::unexpected(ImportError::failed("cannot unpack the archive: " + reader.error()));
  }
  const unpack::Entry& entry = (*reader)->entry();
  auto folder = util::ScratchFolder::create(scratch);
  if (!folder) return std::unexpected(ImportError::failed(folder.error()));

  // The old catalogue stays until the new one is complete, so both must fit beside each other.
  if (entry.size) {
    fs::path target_dir = fs::path(target).has_parent_path() ? fs::path(target).parent_path() : fs::path(".");
    auto room =
        util::check_free_space({{cache, *entry.size, "the unpacked dump"},
                                {target_dir.string(), catalogue_room_estimate(*entry.size), "the new catalogue"}});
    if (!room) return std::unexpected(ImportError::failed(room.error()));
  }

  std::string base = fs::path(entry.name).filename().string();
  if (base.empty() || base == "." || base == "..") base = "dump";
  UnpackedDump unpacked{std::move(*folder), {}, 0};
  unpacked.path = unpacked.folder.file(base);
  status::ProgressMeter meter(status::ProgressMeter::style_for_stderr(), "unpacking " + base);
  const std::uint64_t total = entry.size.value_or(0);
  auto done = (*reader)->extract_to(unpacked.path, [&](std::uint64_t written) {
    meter.update(written, total);
    unpacked.bytes = written;
    return !util::interrupt_requested();
  });
  meter.clear();
  if (!done) {
    if (done.error().kind == unpack::UnpackFailure::Kind::Write)
      return std::unexpected(ImportError::failed(done.error().text));
    return std::unexpected(ImportError::failed("the archive is damaged: " + done.error().text));
  }
  if (*done == unpack::Extracted::Stopped) return std::unexpected(ImportError::interrupted());
  return unpacked;
}

}  // namespace derevu::catalogue
