#include "unpack/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/strings.hpp"
#include "util/write.hpp"

namespace derevu::unpack {

// The volumes read in order as one stream, fed to libarchive by `read_volumes`.
struct ArchiveReader::Volumes {
  std::vector<std::string> paths;
  std::function<bool()> keep_going;
  std::size_t next = 0;
  int fd = -1;
  bool stopped = false;
  std::vector<char> buffer = std::vector<char>(1 << 20);

  ~Volumes() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

la_ssize_t read_volumes(struct archive* a, void* user, const void** out) {
  auto* v = static_cast<ArchiveReader::Volumes*>(user);
  while (true) {
    if (!v->keep_going()) {
      v->stopped = true;
      archive_set_error(a, EINTR, "interrupted");
      return -1;
    }
    if (v->fd < 0) {
      if (v->next == v->paths.size()) return 0;
      const std::string& path = v->paths[v->next++];
      v->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (v->fd < 0) {
        archive_set_error(a, errno, "open %s: %s", path.c_str(), std::strerror(errno));
        return -1;
      }
    }
    ssize_t got = ::read(v->fd, v->buffer.data(), v->buffer.size());
    if (got > 0) {
      *out = v->buffer.data();
      return got;
    }
    if (got < 0 && errno == EINTR) continue;  // a signal: `keep_going` decides
    if (got < 0) {
      archive_set_error(a, errno, "read %s: %s", v->paths[v->next - 1].c_str(), std::strerror(errno));
      return -1;
    }
    ::close(v->fd);
    v->fd = -1;
  }
}

// libarchive's description of the last error, on one line: some of its texts end in a newline,
// which would split the `ERROR:` line.
std::string error_of(struct archive* a, const std::string& fallback) {
  const char* text = archive_error_string(a);
  std::string line(util::trim(text != nullptr ? text : "", " \t\r\n"));
  return line.empty() ? fallback : util::replace_all(line, "\n", " ");
}

}  // namespace

ArchiveReader::~ArchiveReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

std::expected<std::unique_ptr<ArchiveReader>, std::string> ArchiveReader::open(std::vector<std::string> volumes,
                                                                               std::function<bool()> keep_going) {
  auto reader = std::unique_ptr<ArchiveReader>(new ArchiveReader());
  reader->volumes_ = std::make_unique<Volumes>();
  reader->volumes_->paths = std::move(volumes);
  reader->volumes_->keep_going = std::move(keep_going);
  reader->archive_ = archive_read_new();
  if (reader->archive_ == nullptr) return std::unexpected("could not start the archive reader");
  // The streaming reader: it follows the local headers in order and never seeks, which is what a
  // split archive read as one stream needs (the central directory's offsets count per volume).
  archive_read_support_format_zip_streamable(reader->archive_);
  if (archive_read_open(reader->archive_, reader->volumes_.get(), nullptr, read_volumes, nullptr) != ARCHIVE_OK) {
    return std::unexpected(error_of(reader->archive_, "the archive cannot be read"));
  }
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(reader->archive_, &e);
    if (rc == ARCHIVE_EOF) return std::unexpected("it holds no file");
    if (rc < ARCHIVE_WARN) {
      if (reader->volumes_->stopped) return std::unexpected("interrupted");
      return std::unexpected(error_of(reader->archive_, "the archive cannot be read"));
    }
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    const char* name = archive_entry_pathname(e);
    reader->entry_.name = name != nullptr ? name : "";
    if (archive_entry_size_is_set(e) != 0 && archive_entry_size(e) >= 0)
      reader->entry_.size = static_cast<std::uint64_t>(archive_entry_size(e));
    return reader;
  }
}

std::expected<Extracted, UnpackFailure> ArchiveReader::extract_to(const std::string& path,
                                                                  const UnpackProgress& progress, std::uint64_t most) {
  using Kind = UnpackFailure::Kind;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(UnpackFailure{Kind::Write, "create " + path + ": " + std::strerror(errno)});
  std::uint64_t written = 0;
  UnpackFailure failure;
  bool stopped = false;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(archive_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      // A warning here is a damaged entry (libarchive reports a CRC mismatch as one): never taken.
      if (volumes_->stopped) {
        stopped = true;
      } else {
        failure = {Kind::Archive, error_of(archive_, "the archive cannot be read")};
      }
      break;
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) > most || size > most - static_cast<std::uint64_t>(offset)) {
      failure = {Kind::TooLarge, "the file grows past " + util::group_thousands(most) + " bytes"};
      break;
    }
    // Sparse entries do not occur in zip files; a gap would be written as zeros by seeking.
    if (static_cast<std::uint64_t>(offset) != written && ::lseek(fd, offset, SEEK_SET) < 0) {
      failure = {Kind::Write, "write " + path + ": " + std::strerror(errno)};
      break;
    }
    if (auto error = util::write_all(fd, std::string_view(static_cast<const char*>(block), size))) {
      failure = {Kind::Write, "write " + path + ": " + std::strerror(*error)};
      break;
    }
    written = static_cast<std::uint64_t>(offset) + size;
    if (progress && !progress(written)) {
      stopped = true;
      break;
    }
  }
  if (::close(fd) != 0 && failure.text.empty() && !stopped)
    failure = {Kind::Write, "write " + path + ": " + std::strerror(errno)};
  if (stopped) return Extracted::Stopped;
  if (!failure.text.empty()) return std::unexpected(failure);
  // One dump per archive: a second file means this is not the archive we take it for.
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(archive_, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (volumes_->stopped) return Extracted::Stopped;
      return std::unexpected(UnpackFailure{Kind::Archive, error_of(archive_, "the archive cannot be read")});
    }
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    const char* name = archive_entry_pathname(e);
    return std::unexpected(UnpackFailure{Kind::Archive, "it holds more than one file (" + entry_.name + ", " +
                                                            std::string(name != nullptr ? name : "") + ")"});
  }
  return Extracted::Done;
}

}  // namespace derevu::unpack
