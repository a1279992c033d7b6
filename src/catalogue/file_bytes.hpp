#pragma once
// A whole file mapped read-only into memory: the CSV parts list is read in place, twice, without
// copying it.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace derevu::catalogue {

class MappedFile {
 public:
  /// Maps `path`. Errors read "open PATH: reason" or "read PATH: reason". An empty file maps to an
  /// empty text.
  static std::expected<std::unique_ptr<MappedFile>, std::string> open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  /// The file's bytes, valid while this object lives.
  std::string_view text() const { return {data_ != nullptr ? data_ : "", size_}; }

 private:
  MappedFile() = default;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace derevu::catalogue
