#pragma once
// The scratch file an import builds the catalogue in, beside its target, and the clean-up of
// scratch files that killed imports left behind. A live import holds an exclusive lock (flock) on
// its scratch file; the kernel drops the lock when the process ends, however it ends, so a file
// nobody holds locked belongs to an import that is gone. Unlike a process id, a lock cannot be
// mistaken for another process's after the id is reused, nor across PID namespaces.
#include <cstddef>
#include <expected>
#include <string>

namespace derevu::catalogue {

class ScratchFile {
 public:
  /// Creates "DIR/.NAME.import-PID-RANDOM.tmp" for the target "DIR/NAME", empty, and locks it.
  /// The error is the operating system's.
  static std::expected<ScratchFile, std::string> create(const std::string& target);
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ScratchFile(const ScratchFile&) = delete;
  /// Releases the lock; the file itself stays (it is renamed into place or removed by the import).
  ~ScratchFile();

  const std::string& path() const { return path_; }

 private:
  ScratchFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

/// Removes what dead imports of the target "DIR/NAME" left in DIR: each ".NAME.import-*.tmp" that
/// no process holds locked, and the files named after one ("-index", "-journal") whose scratch
/// file is gone or was removed. Scratch files of imports still running stay. Returns how many
/// files were removed.
std::size_t remove_dead_scratch(const std::string& target);

}  // namespace derevu::catalogue
