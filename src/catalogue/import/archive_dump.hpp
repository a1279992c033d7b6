#pragma once
// A dump published as a zip archive (`cache.zip`, split or not): its volumes found beside it, and
// its one file unpacked into a scratch folder of the cache for the import to read.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "catalogue/import/dump_source.hpp"
#include "util/disk.hpp"

namespace derevu::catalogue {

/// The volumes of the archive whose last (or only) volume is the file `zip_path`, in reading
/// order: the volumes beside it that `zip -s` names (`cache.z01` …), as many as its end record
/// counts, then itself. The error names the first missing volume.
std::expected<std::vector<std::string>, std::string> archive_volumes(const std::string& zip_path);

/// Room the catalogue built from a dump of `dump_bytes` may take, its scratch index included: the
/// catalogue has measured 0.6 to 1.1 times its dump; a quarter more than the dump leaves a margin.
std::uint64_t catalogue_room_estimate(std::uint64_t dump_bytes);

/// The one file of an archive, unpacked into a scratch folder; removed with this object.
struct UnpackedDump {
  util::ScratchFolder folder;
  std::string path;         ///< the unpacked file, inside `folder`
  std::uint64_t bytes = 0;  ///< its size
};

/// Unpacks the one file of the archive made of `volumes` (`archive_volumes`) into `scratch`, a folder
/// made for it inside `cache` (the folder that messages name), after checking that the file systems
/// have room for it and for the catalogue that will be built from it beside `target` (the check's
/// figures are in its error). Shows progress on standard error and stops on the user's
/// interruption. Errors: the archive's damage ("the archive is damaged: ZIP bad CRC: …"), no room,
/// a write failure, the interruption.
std::expected<UnpackedDump, ImportError> unpack_dump(const std::vector<std::string>& volumes, const std::string& cache,
                                                     const std::string& scratch, const std::string& target);

}  // namespace derevu::catalogue
