/*
 * Reads zip archives from their last bytes: the end record, found by a backward scan of up to
 * `longest_tail` bytes, gives the volume count, and through `directory_of` the central directory,
 * whose headers are walked to sum the entries' uncompressed sizes. Zip64 figures replace the
 * classic ones when a locator sits just before the end record. `read_tail` supplies the bytes for
 * the file-reading wrappers, while `volume_name` and `volume_set` only build the ordered list of
 * volume names to open.
 */
#include "unpack/split_zip.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace derevu::unpack {

namespace {

constexpr std::string_view end_record_mark("PK\x05\x06", 4);
constexpr std::string_view zip64_locator_mark("PK\x06\x07", 4);
constexpr std::string_view zip64_end_record_mark("PK\x06\x06", 4);
constexpr std::string_view central_header_mark("PK\x01\x02", 4);
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
// The end record plus the longest comment its 16-bit length field can announce, so any valid end
// record lies within the tail.
constexpr std::size_t longest_tail = 65535 + end_record_size;

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  // The bytes are taken from the last to the first, so the first byte lands lowest: bytes 0x34
  // 0x12 with width 2 give 0x1234.
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t little_endian_64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(little_endian(bytes, at, 4)) |
         (static_cast<std::uint64_t>(little_endian(bytes, at + 4, 4)) << 32);
}

// Where the end record is in `tail`: the last one whose comment reaches exactly to the end.
std::optional<std::size_t> end_record_at(std::string_view tail) {
  if (tail.size() < end_record_size) return std::nullopt;
  // Starts at the last offset where a whole 22-byte record fits and walks backward, so the last
  // match wins; a 22-byte tail checks offset 0 only.
  for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
    if (tail.substr(at, 4) != end_record_mark) continue;
    // The comment length sits at +20; requiring record plus comment to end exactly at the tail
    // rejects the mark when it turns up inside a comment or file data.
    if (at + end_record_size + little_endian(tail, at + 20, 2) == tail.size()) return at;
  }
  return std::nullopt;
}

// What the end records say of the central directory: where its records end in `tail` (it lies
// just before the end records), its size, entry count and disks.
struct Directory {
  std::size_t ends_at = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint32_t this_disk = 0;
  std::uint32_t first_disk = 0;
};

std::optional<Directory> directory_of(std::string_view tail) {
  auto at = end_record_at(tail);
  if (!at) return std::nullopt;
  // The 32-bit directory size at +12, the 16-bit entry count at +10, this disk at +4 and the
  // directory's first disk at +6.
  Directory d{*at, little_endian(tail, *at + 12, 4), little_endian(tail, *at + 10, 2), little_endian(tail, *at + 4, 2),
              little_endian(tail, *at + 6, 2)};
  if (*at < zip64_locator_size || tail.substr(*at - zip64_locator_size, 4) != zip64_locator_mark) return d;
  // Zip64: its end record lies just before the locator and holds the full figures.
  const std::size_t locator = *at - zip64_locator_size;
  // The first candidate is the latest offset where a 56-byte zip64 record still ends at or before
  // the locator; when the locator is nearer than 56 bytes to the start, the loop never runs.
  for (std::size_t z = locator >= 56 ? locator - 56 + 1 : 0; z-- > 0;) {
    if (tail.substr(z, 4) != zip64_end_record_mark || z + 56 > locator) continue;
    // The record's size field counts the bytes after its first 12, so it must equal the gap up to
    // the locator.
    if (little_endian_64(tail, z + 4) != locator - z - 12) continue;
    return Directory{z, little_endian_64(tail, z + 40), little_endian_64(tail, z + 32), little_endian(tail, z + 16, 4),
                     little_endian(tail, z + 20, 4)};
  }
  // A locator with no matching zip64 record yields nothing rather than the possibly capped classic
  // figures.
  return std::nullopt;
}

// The uncompressed size in the zip64 extra field of a central header whose 32-bit field is full.
std::optional<std::uint64_t> zip64_size(std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint32_t id = little_endian(extra, at, 2), length = little_endian(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return std::nullopt;
    // Only called when the 32-bit uncompressed size is full, so that size comes first in the zip64
    // block and needs its 8 bytes.
    if (id == 0x0001) return length >= 8 ? std::optional(little_endian_64(extra, at + 4)) : std::nullopt;
    at += 4 + length;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_tail(const std::string& path, std::size_t most) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::size_t>(in.tellg());
  // A file shorter than `most` is read whole.
  std::size_t take = size < most ? size : most;
  std::string tail(take, '\0');
  in.seekg(static_cast<std::streamoff>(size - take));
  in.read(tail.data(), static_cast<std::streamsize>(take));
  if (!in) return std::unexpected(std::string("read failed"));
  return tail;
}

}  // namespace

std::string volume_name(std::string_view zip_name, unsigned index) {
  // With no "." the whole name is the stem: "cache", 1 gives "cache.z01".
  std::string_view stem = zip_name.substr(0, zip_name.rfind('.'));
  std::string number = std::to_string(index);
  // Pads to two digits: 7 gives "07", while 100 stays "100".
  if (number.size() < 2) number.insert(0, "0");
  return std::string(stem) + ".z" + number;
}

std::expected<std::vector<std::string>, std::string> volume_set(std::string_view zip_name, unsigned count,
                                                                unsigned found) {
  if (count == 0) return std::unexpected(std::string(zip_name) + " counts no volumes");
  // Volumes 1 … count - 1 are needed: count 5 with found 2 names "cache.z03"; count 3 with found 2
  // passes.
  if (found + 1 < count) {
    return std::unexpected(volume_name(zip_name, found + 1) + " is missing (the archive has " + std::to_string(count) +
                           " volumes)");
  }
  std::vector<std::string> names;
  // A count of 1 leaves only `zip_name`.
  for (unsigned i = 1; i < count; ++i) names.push_back(volume_name(zip_name, i));
  names.emplace_back(zip_name);
  return names;
}

std::optional<unsigned> volume_count_from_tail(std::string_view tail) {
  auto at = end_record_at(tail);
  if (!at) return std::nullopt;
  if (*at >= zip64_locator_size && tail.substr(*at - zip64_locator_size, 4) == zip64_locator_mark) {
    std::uint32_t disks = little_endian(tail, *at - zip64_locator_size + 16, 4);
    // A zero disk total in the locator falls back to the end record's figure.
    if (disks > 0) return disks;
  }
  // A single-file archive is on disk 0, giving one volume.
  return little_endian(tail, *at + 4, 2) + 1;
}

std::optional<std::uint64_t> unpacked_size_from_tail(std::string_view tail) {
  auto d = directory_of(tail);
  // A directory that begins in an earlier volume is not all here.
  if (!d || d->first_disk != d->this_disk || d->size > d->ends_at) return std::nullopt;
  // The check above keeps this start from going below zero.
  std::size_t at = d->ends_at - static_cast<std::size_t>(d->size);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < d->entries; ++i) {
    if (at + central_header_size > d->ends_at || tail.substr(at, 4) != central_header_mark) return std::nullopt;
    const std::size_t name = little_endian(tail, at + 28, 2), extra = little_endian(tail, at + 30, 2),
                      comment = little_endian(tail, at + 32, 2);
    // The next header follows this one's name, extra field and comment, whose lengths sit at +28,
    // +30 and +32.
    const std::size_t next = at + central_header_size + name + extra + comment;
    if (next > d->ends_at) return std::nullopt;
    std::optional<std::uint64_t> size = little_endian(tail, at + 24, 4);
    if (*size == 0xFFFFFFFF) size = zip64_size(tail.substr(at + central_header_size + name, extra));
    // A total that would pass 64 bits yields nothing instead of wrapping.
    if (!size || *size > UINT64_MAX - total) return std::nullopt;
    total += *size;
    at = next;
  }
  return total;
}

std::expected<unsigned, std::string> read_volume_count(const std::string& path) {
  auto tail = read_tail(path, longest_tail);
  if (!tail) return std::unexpected("read " + path + ": " + tail.error());
  auto count = volume_count_from_tail(*tail);
  if (!count) return std::unexpected(path + " is not a zip archive (no end record)");
  return *count;
}

std::optional<std::uint64_t> read_unpacked_size(const std::string& path) {
  auto tail = read_tail(path, longest_tail);
  if (!tail) return std::nullopt;
  return unpacked_size_from_tail(*tail);
}

bool looks_like_zip(const std::string& path) {
  // Only a regular file is opened: opening a FIFO would wait for a writer (the import refuses
  // anything else with its own message).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[4] = {};
  in.read(head, 4);
  // A file shorter than 4 bytes gives a shorter view, which matches neither mark.
  std::string_view start(head, static_cast<std::size_t>(in.gcount()));
  if (start == std::string_view("PK\x03\x04", 4) || start == std::string_view("PK\x07\x08", 4)) return true;
  // A file that begins otherwise still counts when its tail holds a well-formed end record.
  auto tail = read_tail(path, longest_tail);
  return tail && volume_count_from_tail(*tail).has_value();
}

}  // namespace derevu::unpack
