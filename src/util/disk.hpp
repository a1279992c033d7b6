#pragma once
// Free space on the file system that holds a folder, at the edge so that the checks built on it
// stay pure.
#include <cstdint>
#include <expected>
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
/// of one file system are added up). The error names the folder, the room needed (what for, with
/// each part's size) and the room free, e.g. "not enough free space in /c: the unpacked dump
/// (5.53 GB) and the new catalogue (6.91 GB) need 12.44 GB, and 3.20 GB is free".
std::expected<void, std::string> check_free_space(const std::vector<SpaceNeed>& needs);

/// A folder of scratch files, removed with everything in it when this object ends (unless kept).
class ScratchFolder {
 public:
  /// Creates `path` (and its parents); it must not exist yet. An error text when it cannot be made.
  static std::expected<ScratchFolder, std::string> create(const std::string& path);
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::string& path() const { return path_; }
  /// `path()` + "/" + `name`.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace derevu::util
