/*
 * Measures free room per file system and adds up needs that share one, and keeps scratch and
 * lasting folders under flock locks held on the folder's own descriptor.
 * ScratchFolder::create_locked makes a mkdtemp folder and keeps it locked while the object lives.
 * remove_dead_scratch_folders removes only the folders it can lock without waiting, so a folder
 * whose process has ended goes while a live run's folder stays. Each lock is checked against the
 * name by device and inode, so a folder replaced meanwhile is not taken for the locked one.
 */
#include "util/disk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/strings.hpp"

namespace derevu::util {

std::expected<DiskRoom, std::string> disk_room(const std::string& dir) {
  // A folder that is yet to be made takes its room from the nearest folder above it that exists.
  std::error_code ec;
  // absolute() lets the upward walk reach the root even for a relative path; when it fails, the
  // path is used as given.
  std::filesystem::path at = std::filesystem::absolute(dir, ec);
  if (ec) at = dir;
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) at = at.parent_path();
  struct stat st {};
  struct statvfs fs {};
  if (::stat(at.c_str(), &st) != 0 || ::statvfs(at.c_str(), &fs) != 0)
    return std::unexpected("free space of " + dir + ": " + std::strerror(errno));
  // st_dev tells file systems apart for check_free_space; f_bavail counts the blocks free to
  // unprivileged users, in units of f_frsize.
  DiskRoom room{static_cast<std::uint64_t>(st.st_dev),
                static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize)};
  // When parse_decimal gives no number for the test variable, the real figure is kept.
  if (const char* forced = std::getenv(free_space_test_variable)) {
    if (auto bytes = parse_decimal(forced, UINT64_MAX)) room.free = *bytes;
  }
  return room;
}

std::optional<std::string> not_a_regular_file(const std::string& path) {
  struct stat st {};
  // A path that cannot be stat'ed, missing or not, gives no objection here.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "something else";
  return path + " is " + kind + ", not a regular file";
}

namespace {

// The same device and inode number mean the same file, whatever name led to it.
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the folder `path` itself (never a symbolic link) to hold a lock on it; -1 on failure.
int open_folder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True when `path` still names the folder open as `fd`.
bool still_named(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_name{};
  // lstat, not stat, so that a symbolic link now standing at the name does not count as the
  // folder.
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && same_inode(by_fd, by_name);
}

std::expected<void, std::string> make_parents(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir + ": " + ec.message());
  return {};
}

}  // namespace

std::expected<ScratchFolder, std::string> ScratchFolder::create(const std::string& path) {
  if (auto made = make_parents(std::filesystem::path(path).parent_path().string()); !made)
    return std::unexpected(made.error());
  // Mode 0700 keeps the folder to its owner; mkdir fails when the path already exists, which is
  // the stated precondition.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected("create " + path + ": " + std::strerror(errno));
  // A lock of -1 means none is held, so remove_dead_scratch_folders would remove this folder if
  // its name started with the prefix given there.
  return ScratchFolder(path, -1);
}

std::expected<ScratchFolder, std::string> ScratchFolder::create_locked(const std::string& parent,
                                                                       const std::string& prefix) {
  if (auto made = make_parents(parent); !made) return std::unexpected(made.error());
  for (int attempt = 0;; ++attempt) {
    std::string name = parent + "/" + prefix + "XXXXXX";
    // mkdtemp writes the random characters into the string's own buffer, so `name` then holds the
    // real folder name.
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected("create " + name + ": " + std::strerror(errno));
    int fd = open_folder(name);
    if (fd < 0) return std::unexpected("open " + name + ": " + std::strerror(errno));
    // A clean-up that caught the folder between its making and this lock removes it: then the
    // name no longer leads to this folder, and another is made.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (still_named(fd, name)) return ScratchFolder(std::move(name), fd);
    ::close(fd);
    // It gives up after nine failed checks (attempts 0 to 8), naming the last folder tried.
    if (attempt >= 8) return std::unexpected("create " + name + ": the folder kept disappearing");
  }
}

ScratchFolder::~ScratchFolder() {
  // A moved-from object has an empty path and a lock of -1, so it removes and closes nothing.
  if (!path_.empty()) {
    std::error_code ec;
    // Errors while removing are not looked at; the destructor has no way to report them.
    std::filesystem::remove_all(path_, ec);
  }
  // Released only once the folder is gone, so that no clean-up takes a half-removed folder for its own.
  if (lock_ >= 0) ::close(lock_);
}

std::size_t remove_dead_scratch_folders(const std::string& parent, const std::string& prefix) {
  std::size_t removed = 0;
  std::error_code ec;
  std::vector<std::string> found;
  // Names are gathered before any removal so that deleting entries does not disturb the iteration;
  // a parent that cannot be read yields no entries and 0 is returned.
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
  }
  for (const auto& path : found) {
    int fd = open_folder(path);
    if (fd < 0) continue;  // gone meanwhile, or not a folder
    // LOCK_NB skips a folder that a live run holds instead of waiting for it; the name check keeps
    // a folder removed and replaced meanwhile from being deleted.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path)) {
      std::filesystem::remove_all(path, ec);
      if (!ec) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

std::expected<FolderLock, std::string> FolderLock::take(const std::string& path) {
  // make_parents creates the folder itself here, not only its parents.
  if (auto made = make_parents(path); !made) return std::unexpected(made.error());
  int fd = open_folder(path);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it; EWOULDBLOCK is what a non-blocking flock gives
    // while another open descriptor holds the lock.
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return std::unexpected(path + " is in use by another process");
    return std::unexpected("lock " + path + ": " + std::strerror(why));
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

// Needs are grouped by device in the order first met, and only the first group short of room is
// reported. For example, 3 GB in /a and 4 GB in /b on one file system with 5 GB free fail
// together, though each would fit alone.
std::expected<void, std::string> check_free_space(const std::vector<SpaceNeed>& needs) {
  struct Group {
    DiskRoom room;
    std::string dir;
    std::uint64_t bytes = 0;
    std::vector<std::string> parts;
  };
  std::vector<Group> groups;
  for (const auto& need : needs) {
    auto room = disk_room(need.dir);
    if (!room) return std::unexpected(room.error());
    Group* group = nullptr;
    for (auto& g : groups) {
      if (g.room.device == room->device) group = &g;
    }
    // A group takes the folder of the first need met on its device, and that folder is the one the
    // message names.
    if (group == nullptr) group = &groups.emplace_back(Group{*room, need.dir, 0, {}});
    group->bytes += need.bytes;
    group->parts.push_back(need.what + " (" + byte_size_text(need.bytes) + ")");
  }
  for (const auto& g : groups) {
    if (g.bytes <= g.room.free) continue;
    std::string what;
    for (std::size_t i = 0; i < g.parts.size(); ++i) {
      // Joins the parts as "a, b and c": " and " before the last part, ", " before the others.
      if (i > 0) what += i + 1 == g.parts.size() ? " and " : ", ";
      what += g.parts[i];
    }
    // Said without a verb that would have to agree with what the room is for ("volumes", "dump").
    return std::unexpected("not enough free space in " + g.dir + " for " + what +
                           (g.parts.size() > 1 ? ", " + byte_size_text(g.bytes) + " in all" : std::string()) + ": " +
                           byte_size_text(g.room.free) + " is free");
  }
  return {};
}

}  // namespace derevu::util
