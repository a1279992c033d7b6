/*
 * Opens a catalogue dump by its contents, not its name. A file whose first 16 bytes are the SQLite
 * header goes to the SQLite reader. Any other non-empty file is mapped into memory and tried as a
 * CSV parts list. Each error message names the path.
 */
#include "catalogue/dump_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalogue/dump_csv.hpp"
#include "catalogue/dump_sqlite.hpp"
#include "catalogue/mapped_file.hpp"

namespace derevu::catalogue {

std::expected<std::unique_ptr<DumpSource>, std::string> open_dump(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  char head[16] = {};
  ssize_t got = ::read(fd, head, sizeof head);
  struct stat st {};
  // The directory check comes after the read, whose result on a directory is not used because the
  // call returns here.
  bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (directory) return std::unexpected("read " + path + ": Is a directory");
  // Sixteen bytes are compared: the header's fifteen characters plus the literal's terminating
  // zero.
  if (got == 16 && std::memcmp(head, "SQLite format 3", 16) == 0) {
    auto source = open_sqlite_dump(path);
    if (!source) return std::unexpected("read " + path + ": " + source.error());
    return source;
  }
  auto file = MappedFile::open(path);
  if (!file) return std::unexpected(file.error());
  if ((*file)->text().empty()) return std::unexpected("read " + path + ": the file is empty");
  auto source = parts_list_source(std::move(*file));
  if (!source) {
    // The message reports both layouts tried and ends with the CSV reader's reason.
    return std::unexpected(path +
                           " is not a JLCPCB catalogue dump: not an SQLite file (classic or source-db-v2), and as a "
                           "CSV parts list " +
                           source.error());
  }
  return source;
}

}  // namespace derevu::catalogue
