#pragma once
// A dump published as a zip archive (`cache.zip`, split or not): its volumes found beside it, and
// its one file unpacked into a scratch folder of the cache for the import to read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/import/dump_source.hpp"
#include "util/disk.hpp"

namespace derevu::catalogue {

/// The volumes of the archive whose last (or only) volume is the file `zip_path`, in reading
/// order: the volumes beside it that `zip -s` names (`cache.z01` …), as many as its end record
/// counts, then itself. The error names the first missing volume.
std::expected<std::vector<std::string>, std::string> archive_volumes(const std::string& zip_path);

/// Room an import of a dump of `dump_bytes` takes beside the catalogue it builds: the catalogue with
/// its scratch index (measured 0.6 to 1.1 times its dump; a quarter more than the dump leaves a
/// margin), and the copy of an SQLite dump's rows that the import reads back (0.73 to 0.85 times
/// the dump, measured; never much more than the dump, whose values it holds with less framing).
std::uint64_t catalogue_room_estimate(std::uint64_t dump_bytes);

/// The one file of an archive, unpacked into a scratch folder; removed with this object.
struct UnpackedDump {
  util::ScratchFolder folder;
  std::string path;         ///< the unpacked file, inside `folder`
  std::uint64_t bytes = 0;  ///< its size
};

/// The prefix of the scratch folders `unpack_dump` makes in the cache folder.
inline constexpr const char* unpack_folder_prefix = "unpack-";

/// The most an unpacked file of undeclared size may take when the file systems have `cache` (where
/// it is unpacked) and `target` (where the catalogue is built) free: what leaves room for the
/// catalogue built from it as well (`catalogue_room_estimate`), the two added up on one file system.
std::uint64_t unpack_budget(const util::DiskRoom& cache, const util::DiskRoom& target);

/// Unpacks the one file of the archive made of `volumes` (`archive_volumes`) into a scratch folder
/// of `cache` (`unpack_folder_prefix` and six random characters, held locked while it lives; those
/// that killed runs left are removed first), after checking that the file systems have room for it
/// and for the catalogue that will be built from it beside `target` (the check's figures are in its
/// error). The file may grow to the size its header declares and no further; without one, to
/// `announced` (the central directory's figure, `unpack::read_unpacked_size`), else to
/// `unpack_budget`: a zip bomb is stopped before it fills the disk. Shows progress on standard
/// error and stops on the user's interruption. Errors: the archive's damage ("the archive is
/// damaged: ZIP bad CRC: …"), no room, a write failure, the interruption.
std::expected<UnpackedDump, ImportError> unpack_dump(const std::vector<std::string>& volumes, const std::string& cache,
                                                     const std::string& target,
                                                     std::optional<std::uint64_t> announced = std::nullopt);

}  // namespace derevu::catalogue
