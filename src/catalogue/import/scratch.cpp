#include "catalogue/import/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace derevu::catalogue {

namespace {

namespace fs = std::filesystem;

struct Names {
  std::string dir;     // where the target and its scratch files live
  std::string prefix;  // ".NAME.import-"
};

Names names_of(const std::string& target) {
  fs::path path(target);
  return {path.has_parent_path() ? path.parent_path().string() : std::string("."),
          "." + path.filename().string() + ".import-"};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` still names the file open as `fd`.
bool still_named(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_name{};
  return fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && same_file(by_fd, by_name);
}

std::vector<std::string> entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.starts_with(prefix)) found.push_back(std::move(name));
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::expected<ScratchFile, std::string> ScratchFile::create(const std::string& target) {
  const Names names = names_of(target);
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    std::string path = names.dir + "/" + names.prefix + std::to_string(getpid()) + "-" + tag + ".tmp";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // Waits out a clean-up that caught the file between its creation and this lock: it removes the
    // file, and the name is then checked before the file is used.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(why);
      }
    }
    if (still_named(fd, path)) return ScratchFile(fd, std::move(path));
    ::close(fd);
    if (attempt >= 8) return std::unexpected(std::string("the scratch file kept disappearing"));
  }
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t remove_dead_scratch(const std::string& target) {
  const Names names = names_of(target);
  const std::vector<std::string> found = entries(names.dir, names.prefix);
  std::size_t removed = 0;
  auto remove = [&](const std::string& name) {
    if (::unlink((names.dir + "/" + name).c_str()) == 0) ++removed;
  };
  for (const auto& name : found) {
    if (!name.ends_with(".tmp")) continue;
    const std::string path = names.dir + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool dead =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path);
    if (dead) {
      // Its companions first, while the lock keeps a new import from taking the name.
      for (const auto& other : found) {
        if (other.size() > name.size() && other.starts_with(name)) remove(other);
      }
      remove(name);
    }
    ::close(fd);
  }
  // Companions whose scratch file is gone: a live import removes its companions before its
  // scratch file, so these belong to none.
  for (const auto& name : found) {
    auto tmp = name.find(".tmp-");
    if (tmp == std::string::npos) continue;
    const std::string owner = name.substr(0, tmp + 4);
    struct stat st {};
    if (::lstat((names.dir + "/" + owner).c_str(), &st) != 0 && errno == ENOENT) remove(name);
  }
  return removed;
}

}  // namespace derevu::catalogue
