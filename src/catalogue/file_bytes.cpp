/*
 * Maps a whole file read-only. The file is opened, its size is taken with fstat, and it is mapped
 * privately only when it is not empty; the descriptor is closed either way, and the destructor
 * unmaps.
 */
#include "catalogue/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace derevu::catalogue {

std::expected<std::unique_ptr<MappedFile>, std::string> MappedFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    std::string e = std::strerror(errno);
    ::close(fd);
    return std::unexpected("read " + path + ": " + e);
  }
  auto file = std::unique_ptr<MappedFile>(new MappedFile());
  file->size_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file keeps a null pointer and text() gives an empty
  // view.
  if (file->size_ > 0) {
    void* data = mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      std::string e = std::strerror(errno);
      ::close(fd);
      return std::unexpected("read " + path + ": " + e);
    }
    file->data_ = static_cast<const char*>(data);
  }
  ::close(fd);
  return file;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
}

}  // namespace derevu::catalogue
