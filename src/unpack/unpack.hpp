#pragma once
// Unpacking the one file of a zip archive, split into volumes or not, as a stream: the only place
// that knows libarchive. The volumes are read one after the other as if they were one file (a
// split archive is exactly that), so nothing is copied or joined on disk; the entry's CRC-32 and
// sizes are checked as it is written.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct archive;

namespace derevu::unpack {

/// The file an archive holds, as its local header describes it.
struct Entry {
  std::string name;
  std::optional<std::uint64_t> size;  ///< unpacked size, when the header gives it
};

/// Called with the bytes written so far; returning false stops the work.
using UnpackProgress = std::function<bool(std::uint64_t written)>;

enum class Extracted { Done, Stopped };

/// Why unpacking failed: the archive itself (damaged, truncated, not what it should be), writing
/// the file out (no room, no permission), or a file that grew past the most it may take.
struct UnpackFailure {
  enum class Kind { Archive, Write, TooLarge };
  Kind kind = Kind::Archive;
  std::string text;
};

class ArchiveReader {
 public:
  /// Opens the archive made of `volumes`, in order (for a split archive `cache.z01` … `cache.zNN`
  /// then `cache.zip`; for a plain one the one file), and reads the header of its first file
  /// (directories are passed over). `keep_going` is asked while reading; when it says no, the read
  /// stops. Errors say what is wrong ("… is not a zip archive", "the archive holds no file").
  static std::expected<std::unique_ptr<ArchiveReader>, std::string> open(std::vector<std::string> volumes,
                                                                         std::function<bool()> keep_going);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  const Entry& entry() const { return entry_; }

  /// Writes the file to `path` (created anew; it must not exist), checking its CRC-32 and size at
  /// the end, then checks that the archive holds no second file. Never writes more than `most`
  /// bytes: a file that grows past them (a zip bomb whose header claims a small size, or one that
  /// declares none) ends the work with a TooLarge failure before the bytes past `most` are
  /// written. Stopped when `progress` or `keep_going` said no. On an error or a stop, what was
  /// written stays for the caller to remove. Errors are libarchive's description ("ZIP bad CRC:
  /// 0x… should be 0x…", on one line), the write failure ("write PATH: No space left on device"),
  /// or "the file grows past N bytes".
  std::expected<Extracted, UnpackFailure> extract_to(const std::string& path, const UnpackProgress& progress,
                                                     std::uint64_t most);

  struct Volumes;

 private:
  ArchiveReader() = default;
  std::unique_ptr<Volumes> volumes_;
  ::archive* archive_ = nullptr;
  Entry entry_;
};

}  // namespace derevu::unpack
