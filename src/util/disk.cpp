#include "util/disk.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/strings.hpp"

namespace derevu::util {

std::expected<DiskRoom, std::string> disk_room(const std::string& dir) {
  // A folder that is yet to be made takes its room from the nearest folder above it that exists.
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(dir, ec);
  if (ec) at = dir;
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) at = at.parent_path();
  struct stat st {};
  struct statvfs fs {};
  if (::stat(at.c_str(), &st) != 0 || ::statvfs(at.c_str(), &fs) != 0)
    return std::unexpected("free space of " + dir + ": " + std::strerror(errno));
  DiskRoom room{static_cast<std::uint64_t>(st.st_dev),
                static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize)};
  if (const char* forced = std::getenv(free_space_test_variable)) {
    if (auto bytes = parse_decimal(forced, UINT64_MAX)) room.free = *bytes;
  }
  return room;
}

std::expected<ScratchFolder, std::string> ScratchFolder::create(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return std::unexpected("create " + std::filesystem::path(path).parent_path().string() + ": " + ec.message());
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected("create " + path + ": " + std::strerror(errno));
  return ScratchFolder(path);
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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
    if (group == nullptr) group = &groups.emplace_back(Group{*room, need.dir, 0, {}});
    group->bytes += need.bytes;
    group->parts.push_back(need.what + " (" + byte_size_text(need.bytes) + ")");
  }
  for (const auto& g : groups) {
    if (g.bytes <= g.room.free) continue;
    std::string what;
    for (std::size_t i = 0; i < g.parts.size(); ++i) {
      if (i > 0) what += i + 1 == g.parts.size() ? " and " : ", ";
      what += g.parts[i];
    }
    return std::unexpected("not enough free space in " + g.dir + ": " + what +
                           (g.parts.size() > 1 ? " need " + byte_size_text(g.bytes) : " needs it") + ", and " +
                           byte_size_text(g.room.free) + " is free");
  }
  return {};
}

}  // namespace derevu::util
