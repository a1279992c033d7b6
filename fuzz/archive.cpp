// A zip archive from outside: the end records' figures (how many volumes, how large the file
// unpacked), and the reader over the bytes as the archive's one volume: its entry's header (name,
// sizes, flags) and its data unpacked within a limit. Whatever the bytes, nothing is written past
// the limit and no error text spans two lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unpack/split_zip.hpp"
#include "unpack/unpack.hpp"
#include "util/write.hpp"

using namespace derevu;

namespace {

std::string scratch(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/derevu-fuzz-archive-" +
         std::to_string(getpid()) + "." + what;
}

const std::string& archive_path() {
  static const std::string path = scratch("zip");
  return path;
}
const std::string& out_path() {
  static const std::string path = scratch("out");
  return path;
}

bool write_archive(std::string_view bytes) {
  int fd = ::open(archive_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = !util::write_all(fd, bytes).has_value();
  ::close(fd);
  return ok;
}

bool one_line(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)unpack::volume_count_from_tail(bytes);
  (void)unpack::unpacked_size_from_tail(bytes);
  if (!write_archive(bytes)) return 0;
  ::unlink(out_path().c_str());
  auto reader = unpack::ArchiveReader::open({archive_path()}, [] { return true; });
  if (!reader) {
    if (!one_line(reader.error())) __builtin_trap();
    return 0;
  }
  (void)(*reader)->entry().name.size();
  constexpr std::uint64_t most = 1 << 20;
  std::uint64_t seen = 0;
  auto done = (*reader)->extract_to(
      out_path(),
      [&](std::uint64_t written) {
        seen = written;
        return true;
      },
      most);
  if (seen > most) __builtin_trap();
  if (!done && !one_line(done.error().text)) __builtin_trap();
  struct stat st {};
  if (::stat(out_path().c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > most) __builtin_trap();
  ::unlink(out_path().c_str());
  return 0;
}
