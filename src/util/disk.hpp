#pragma once
// Free space on the file system that holds a folder, at the edge so that the checks built on it
// stay pure.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace derevu::util {

/// The environment variable that, for tests only, replaces the free space every file system
/// reports with its value in bytes (so that a test can play a full disk).
inline constexpr const char* free_space_test_variable = "DEREVU_TEST_FREE_SPACE";

/// What a file system holding a folder offers.
struct DiskRoom {
  std::uint64_t device = 0;  ///< tells file systems apart
  std::uint64_t free = 0;    ///< bytes an unprivileged writer may still use
};

/// The room on the file system of `dir` (of the nearest folder above it that exists, when it does not
/// exist yet); an error text when it cannot be asked.
std::expected<DiskRoom, std::string> disk_room(const std::string& dir);

/// Room that some work needs in a folder.
struct SpaceNeed {
  std::string dir;
  std::uint64_t bytes = 0;
  std::string what;  ///< what the room is for, as the message names it: "the unpacked dump"
};

/// Checks that every file system has room for all the needs it holds together (needs in folders
/// of one file system are added up). The error names the folder, what the room is for (with each
/// part's size), the sum when there are several, and the room free, e.g. "not enough free space in
/// /c for the unpacked dump (5.53 GB) and the new catalogue (6.91 GB), 12.44 GB in all: 3.20 GB is
/// free".
std::expected<void, std::string> check_free_space(const std::vector<SpaceNeed>& needs);

/// Why `path` may not be opened as a file: nothing when it does not exist or is a regular file
/// (symbolic links followed), else "PATH is a FIFO, not a regular file" (a folder, a character
/// device, a block device, a socket). Asked before an open that would wait (a FIFO waits for a
/// writer, a device may never answer) or a rename that would replace something else than a file.
std::optional<std::string> not_a_regular_file(const std::string& path);

/// A folder of scratch files, removed with everything in it when this object ends. A folder made
/// by `create_locked` is held locked (flock) while it lives: the kernel drops the lock however the
/// process ends, so a folder nobody holds locked belongs to a run that is gone, whatever process id
/// it had (in a container every run may be process 1).
class ScratchFolder {
 public:
  /// Creates `path` (and its parents); it must not exist yet. An error text when it cannot be made.
  static std::expected<ScratchFolder, std::string> create(const std::string& path);
  /// Creates a folder of a unique name "PARENT/PREFIX" + six random characters (mkdtemp; the parent
  /// made when missing) and locks it. The error names what could not be made.
  static std::expected<ScratchFolder, std::string> create_locked(const std::string& parent, const std::string& prefix);
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
    other.path_.clear();
    other.lock_ = -1;
  }
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::string& path() const { return path_; }
  /// `path()` + "/" + `name`.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  ScratchFolder(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}
  std::string path_;
  int lock_ = -1;  // the open folder that holds the lock, for folders made by `create_locked`
};

/// Removes, with everything in them, the folders "PARENT/PREFIX*" that no live process holds
/// locked (what `create_locked` made for runs that were killed), and leaves the others. Returns how
/// many it removed.
std::size_t remove_dead_scratch_folders(const std::string& parent, const std::string& prefix);

/// A folder held locked for one process at a time (flock on the folder itself), made when missing:
/// for files that live across runs and that two runs must not write at once.
class FolderLock {
 public:
  /// Locks `path` without waiting. Errors: "PATH is in use by another process", or why it could not
  /// be made or opened.
  static std::expected<FolderLock, std::string> take(const std::string& path);
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace derevu::util
