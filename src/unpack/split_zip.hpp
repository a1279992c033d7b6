#pragma once
// The shape of a zip archive split into volumes as `zip -s` writes it: `cache.z01`, `cache.z02`, …
// and last `cache.zip`, whose end record says how many volumes there are. Pure, apart from the
// small file reads of `read_volume_count` and `looks_like_zip`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::unpack {

/// The name of volume `index` (1-based) of the split archive whose last volume is `zip_name`:
/// "cache.zip", 1 → "cache.z01"; 100 → "cache.z100". The stem is everything before the last ".".
std::string volume_name(std::string_view zip_name, unsigned index);

/// The names of the volumes to read, in order, for an archive whose end record (in `zip_name`)
/// counts `count` volumes, when the volumes 1 … `found` were found before the first missing one:
/// `volume_name` 1 … count - 1, then `zip_name` (volumes found beyond the count are not the
/// archive's and are left out). An error names the first missing volume: "cache.z03 is missing
/// (the archive has 5 volumes)".
std::expected<std::vector<std::string>, std::string> volume_set(std::string_view zip_name, unsigned count,
                                                                unsigned found);

/// How many volumes make the archive, from the last bytes of its last volume (at least the end
/// record; up to 64 KiB + 22 bytes so that a comment fits): the zip64 locator's count when there is
/// one, else the end record's disk number + 1. Nothing when `tail` holds no well-formed end record.
std::optional<unsigned> volume_count_from_tail(std::string_view tail);

/// `volume_count_from_tail` of the file's tail; an error text when it cannot be read or holds no
/// end record ("not a zip archive").
std::expected<unsigned, std::string> read_volume_count(const std::string& path);

/// The unpacked size of the files an archive holds, as its central directory announces it, from the
/// last bytes of its last volume (as `volume_count_from_tail` takes them): the sum of the entries'
/// uncompressed sizes (zip64 ones too). Nothing when the central directory does not lie whole in
/// `tail`, just before the end records, or does not read. Read before anything is downloaded
/// past the last volume or unpacked, so that the room for the unpacked dump is checked first.
std::optional<std::uint64_t> unpacked_size_from_tail(std::string_view tail);

/// `unpacked_size_from_tail` of the file's tail; nothing when it cannot be read.
std::optional<std::uint64_t> read_unpacked_size(const std::string& path);

/// Whether the file is a zip archive: it begins with a local file header or the mark of a split
/// archive, or it ends with an end record. Anything but a regular file is not (and is not opened).
bool looks_like_zip(const std::string& path);

}  // namespace derevu::unpack
