#pragma once
// The catalogue `serve` answers from, switched to a new file when an import or an update replaces
// the catalogue: between requests, without a restart, and without a request that fails or reads
// from two catalogues.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "catalogue/search/sqlite_store.hpp"

namespace derevu::catalogue {

/// Which file a path names at a moment: a replaced file (renamed over the path) is another file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file at `path` now; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::string& path);

class LiveCatalogue {
 public:
  /// Told about a switch (with the new store) or about a replaced file that could not be opened
  /// (with the error text); the old catalogue is kept in that case.
  struct Notices {
    std::function<void(const SqliteStore&)> switched;
    std::function<void(const std::string&)> not_opened;
  };

  /// Opens `path` when given (an error if it cannot be opened), else the user's default catalogue
  /// when it exists, else the built-in sample; and watches that path (for the sample, the default
  /// path, so that a first update is picked up too). `connections` per store.
  static std::expected<std::unique_ptr<LiveCatalogue>, std::string> open(const std::optional<std::string>& path,
                                                                         unsigned connections,
                                                                         std::chrono::milliseconds check_every,
                                                                         Notices notices);

  /// The store to answer one request from, held by the caller for the whole request. At most once
  /// per `check_every` (one caller at a time, the others go on) it looks at the watched path and,
  /// when another file is there, opens it and answers from it from then on; requests already
  /// running finish on the store they took, which closes when the last of them ends.
  std::shared_ptr<SqliteStore> current();

 private:
  LiveCatalogue() = default;
  void look();

  std::string watched_;  // empty: nothing to watch
  unsigned connections_ = 1;
  std::chrono::steady_clock::duration check_every_{};
  Notices notices_;
  std::atomic<std::chrono::steady_clock::rep> next_look_{0};
  std::mutex looking_;  // one look at a time
  std::optional<FileIdentity> serving_;
  std::optional<FileIdentity> refused_;  // a replaced file that did not open: not tried again
  std::mutex mutex_;                     // guards store_
  std::shared_ptr<SqliteStore> store_;
};

}  // namespace derevu::catalogue
