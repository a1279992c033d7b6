#include "catalogue/import/dump_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalogue/import/dump_csv.hpp"
#include "catalogue/import/dump_sqlite.hpp"
#include "catalogue/import/file_bytes.hpp"

namespace derevu::catalogue {

namespace {

// Closes a descriptor however the function leaves.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::unique_ptr<DumpSource>, std::string> open_dump(const std::string& path, const StopRequested& stop) {
  // Not blocking in open() (a FIFO without a writer would wait for ever), and the checks below are
  // made on what was opened, not on the name again.
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return std::unexpected("read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("read " + path + ": " + std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("read " + path + ": not a regular file");
  char head[16] = {};
  ssize_t got = ::pread(file.fd, head, sizeof head, 0);
  if (got < 0) return std::unexpected("read " + path + ": " + std::strerror(errno));
  if (got == 16 && std::memcmp(head, "SQLite format 3", 16) == 0) {
    auto source = open_sqlite_dump(path, stop);
    if (!source) return std::unexpected("read " + path + ": " + source.error());
    return source;
  }
  auto bytes = FileBytes::read_all(file.fd, path);
  if (!bytes) return std::unexpected(bytes.error());
  if ((*bytes)->text().empty()) return std::unexpected("read " + path + ": the file is empty");
  auto source = parts_list_source(std::move(*bytes));
  if (!source) {
    return std::unexpected(path +
                           " is not a JLCPCB catalogue dump: not an SQLite file (classic or source-db-v2), and as a "
                           "CSV parts list " +
                           source.error());
  }
  return source;
}

}  // namespace derevu::catalogue
