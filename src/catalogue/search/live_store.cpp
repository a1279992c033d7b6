/*
 * Keeps one SQLite store serving and swaps in a newly opened one when the watched path names a
 * different file. open fixes the path and opens the first store. current runs once per request;
 * when the look interval has passed, it lets a single caller run look, which compares file
 * identities and replaces the shared pointer under mutex_. Each request keeps its own shared_ptr
 * copy, so a swap never pulls a store out from under a running request.
 */
#include "catalogue/search/live_store.hpp"

#include <sys/stat.h>

#include <utility>

#include "catalogue/paths.hpp"

namespace derevu::catalogue {

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The modification time is kept to the nanosecond, so a rewrite in place of the same size within
  // one second still compares unequal.
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::expected<std::unique_ptr<LiveCatalogue>, std::string> LiveCatalogue::open(const std::optional<std::string>& path,
                                                                               unsigned connections,
                                                                               std::chrono::milliseconds check_every,
                                                                               Notices notices) {
  auto live = std::unique_ptr<LiveCatalogue>(new LiveCatalogue());
  live->connections_ = connections;
  live->check_every_ = check_every;
  live->notices_ = std::move(notices);
  if (path) {
    live->watched_ = *path;
  } else if (auto default_path = default_catalogue_path()) {
    live->watched_ = *default_path;
  }
  // The identity is taken before the file is opened: if it is replaced in between, the next look
  // sees a change and opens it again, rather than never.
  live->serving_ = live->watched_.empty() ? std::nullopt : identity_of(live->watched_);
  // With no path given, the default file is opened only if it exists now. Otherwise the sample
  // serves while watched_ keeps the default path, so a file that appears there later is switched
  // to.
  std::expected<std::unique_ptr<SqliteStore>, std::string> store =
      path || live->serving_ ? SqliteStore::open_file(live->watched_, connections)
                             : SqliteStore::open_sample(connections);
  if (!store) return std::unexpected(store.error());
  live->store_ = std::move(*store);
  live->next_look_ = (std::chrono::steady_clock::now() + live->check_every_).time_since_epoch().count();
  return live;
}

std::shared_ptr<SqliteStore> LiveCatalogue::current() {
  if (!watched_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    auto due = next_look_.load(std::memory_order_relaxed);
    if (now.time_since_epoch().count() >= due &&
        next_look_.compare_exchange_strong(due, (now + check_every_).time_since_epoch().count())) {
      look();
    }
  }
  std::lock_guard lock(mutex_);
  return store_;
}

void LiveCatalogue::look() {
  std::unique_lock busy(looking_, std::try_to_lock);
  if (!busy.owns_lock()) return;
  auto identity = identity_of(watched_);
  // An identity equal to refused_ is the very file that already failed to open, so it is not
  // retried until the path changes again.
  if (!identity || identity == serving_ || identity == refused_) return;
  auto store = SqliteStore::open_file(watched_, connections_);
  if (!store) {
    refused_ = identity;
    if (notices_.not_opened) notices_.not_opened(store.error());
    return;
  }
  std::shared_ptr<SqliteStore> fresh = std::move(*store);
  std::shared_ptr<SqliteStore> old;  // closed here, outside the lock, if no request holds it
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(store_, fresh);
  }
  serving_ = identity;
  refused_.reset();
  if (notices_.switched) notices_.switched(*fresh);
}

}  // namespace derevu::catalogue
