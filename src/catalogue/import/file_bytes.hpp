#pragma once
// A whole regular file read into memory: the CSV parts list is parsed in place, twice, from these
// bytes. A copy and not a mapping, so that a file cut short while it is read cannot pull pages from
// under the reader (a mapping ends the process with SIGBUS then).
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace derevu::catalogue {

class FileBytes {
 public:
  /// Reads all of the open regular file `fd` as fstat sizes it (the caller keeps `fd`). `path`
  /// names the file in errors: "read PATH: reason", also when the file shrinks during the read.
  static std::expected<std::unique_ptr<FileBytes>, std::string> read_all(int fd, const std::string& path);

  /// The file's bytes, valid while this object lives.
  std::string_view text() const { return {data_ != nullptr ? data_.get() : "", size_}; }

 private:
  FileBytes() = default;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace derevu::catalogue
