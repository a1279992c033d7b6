#include "unpack/split_zip.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace derevu::unpack {

namespace {

constexpr std::string_view end_record_mark("PK\x05\x06", 4);
constexpr std::string_view zip64_locator_mark("PK\x06\x07", 4);
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t longest_tail = 65535 + end_record_size;

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::expected<std::string, std::string> read_tail(const std::string& path, std::size_t most) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::size_t>(in.tellg());
  std::size_t take = size < most ? size : most;
  std::string tail(take, '\0');
  in.seekg(static_cast<std::streamoff>(size - take));
  in.read(tail.data(), static_cast<std::streamsize>(take));
  if (!in) return std::unexpected(std::string("read failed"));
  return tail;
}

}  // namespace

std::string volume_name(std::string_view zip_name, unsigned index) {
  std::string_view stem = zip_name.substr(0, zip_name.rfind('.'));
  std::string number = std::to_string(index);
  if (number.size() < 2) number.insert(0, "0");
  return std::string(stem) + ".z" + number;
}

std::expected<std::vector<std::string>, std::string> volume_set(std::string_view zip_name, unsigned count,
                                                                unsigned found) {
  if (count == 0) return std::unexpected(std::string(zip_name) + " counts no volumes");
  if (found + 1 < count) {
    return std::unexpected(volume_name(zip_name, found + 1) + " is missing (the archive has " + std::to_string(count) +
                           " volumes)");
  }
  std::vector<std::string> names;
  for (unsigned i = 1; i < count; ++i) names.push_back(volume_name(zip_name, i));
  names.emplace_back(zip_name);
  return names;
}

std::optional<unsigned> volume_count_from_tail(std::string_view tail) {
  if (tail.size() < end_record_size) return std::nullopt;
  // The last end record whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
    if (tail.substr(at, 4) != end_record_mark) continue;
    std::size_t comment = little_endian(tail, at + 20, 2);
    if (at + end_record_size + comment != tail.size()) continue;
    if (at >= zip64_locator_size && tail.substr(at - zip64_locator_size, 4) == zip64_locator_mark) {
      std::uint32_t disks = little_endian(tail, at - zip64_locator_size + 16, 4);
      if (disks > 0) return disks;
    }
    return little_endian(tail, at + 4, 2) + 1;
  }
  return std::nullopt;
}

std::expected<unsigned, std::string> read_volume_count(const std::string& path) {
  auto tail = read_tail(path, longest_tail);
  if (!tail) return std::unexpected("read " + path + ": " + tail.error());
  auto count = volume_count_from_tail(*tail);
  if (!count) return std::unexpected(path + " is not a zip archive (no end record)");
  return *count;
}

bool looks_like_zip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[4] = {};
  in.read(head, 4);
  std::string_view start(head, static_cast<std::size_t>(in.gcount()));
  if (start == std::string_view("PK\x03\x04", 4) || start == std::string_view("PK\x07\x08", 4)) return true;
  auto tail = read_tail(path, longest_tail);
  return tail && volume_count_from_tail(*tail).has_value();
}

}  // namespace derevu::unpack
