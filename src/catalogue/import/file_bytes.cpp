/*
 * Copies a whole open file into one heap buffer with positioned reads, retrying on EINTR and
 * failing rather than returning a short copy when the file ends early.
 */
#include "catalogue/import/file_bytes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace derevu::catalogue {

std::expected<std::unique_ptr<FileBytes>, std::string> FileBytes::read_all(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected("read " + path + ": " + std::strerror(errno));
  auto file = std::unique_ptr<FileBytes>(new FileBytes());
  const auto size = static_cast<std::size_t>(st.st_size);
  // An empty file gives an object with no buffer, whose text() is then an empty view.
  if (size == 0) return file;
  // Left uninitialised: every byte is read over at once.
  file->data_.reset(new (std::nothrow) char[size]);
  if (file->data_ == nullptr) return std::unexpected("read " + path + ": " + std::strerror(ENOMEM));
  std::size_t done = 0;
  while (done < size) {
    // Reading at the offset already copied leaves the descriptor's own position alone and resumes
    // a partial read: 4096 of 10000 bytes asks next for 5904 at offset 4096.
    ssize_t got = ::pread(fd, file->data_.get() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("read " + path + ": " + std::strerror(errno));
    if (got == 0) return std::unexpected("read " + path + ": the file shrank while it was read");
    done += static_cast<std::size_t>(got);
  }
  file->size_ = size;
  return file;
}

}  // namespace derevu::catalogue
