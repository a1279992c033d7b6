#pragma once
// The app server's only state, kept in memory for the life of the process and shared by reference
// with every request handler. Each changing field has its own lock, held only to copy a value out,
// replace it, or make one small change; never two at once, never across a backend call or a child.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace derevu::app {

/// A value behind its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  /// A copy of the current value.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  /// Replaces the value. The old one ends up in the parameter, so it is destroyed after the lock
  /// has been released.
  void replace(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
  }

  /// Runs `change` on the value under the lock and returns what it returns. `change` must be short
  /// and must not take another lock.
  template <class F>
  decltype(auto) with(F&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

/// The page's console messages: the newest `capacity` values, oldest first.
class ConsoleRing {
 public:
  static constexpr std::size_t capacity = 500;
  /// The longest body one message may have: the ring then holds at most 32 MiB, and a page's
  /// log line, even of a whole search result, is far shorter.
  static constexpr std::size_t max_message_bytes = 64 * 1024;

  ConsoleRing() { items_.reserve(capacity); }

  /// Appends `message`, dropping the oldest one when the ring is full.
  void push(util::Json message) {
    if (items_.size() < capacity) {
      items_.push_back(std::move(message));
      return;
    }
    items_[oldest_] = std::move(message);
    oldest_ = (oldest_ + 1) % capacity;
  }

  /// Every stored message, oldest first.
  util::Json in_order() const {
    util::Json out = util::Json::array();
    for (std::size_t i = 0; i < items_.size(); ++i) out.push_back(items_[(oldest_ + i) % items_.size()]);
    return out;
  }

  /// Drops every message (the reserved room stays).
  void clear() {
    items_.clear();
    oldest_ = 0;
  }

 private:
  std::vector<util::Json> items_;
  std::size_t oldest_ = 0;
};

/// A snippet waiting for the page to fetch it.
struct PendingEval {
  std::string id;
  std::string code;
};

/// The outcomes the page delivered, by snippet id: the newest `capacity` ids are kept, so that a
/// page (or anyone) posting results without end cannot grow the process without end. An agent
/// polls for its result right after submitting, long before 64 newer ones arrive.
class EvalResults {
 public:
  static constexpr std::size_t capacity = 64;

  /// Stores `result` under `id` (replacing an earlier one, which makes `id` the newest), dropping
  /// the oldest id when more than `capacity` would be kept.
  void store(std::string id, util::Json result) {
    if (auto it = results_.find(id); it != results_.end()) {
      it->second = std::move(result);
      std::erase(order_, id);
    } else {
      results_.emplace(id, std::move(result));
    }
    order_.push_back(std::move(id));
    if (order_.size() > capacity) {
      results_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }

  /// A copy of the result stored under `id`, or nothing.
  std::optional<util::Json> find(const std::string& id) const {
    if (auto it = results_.find(id); it != results_.end()) return it->second;
    return std::nullopt;
  }

  std::size_t size() const { return results_.size(); }

 private:
  std::map<std::string, util::Json> results_;
  std::vector<std::string> order_;  // ids, oldest first
};

/// Who may talk to the app, fixed at start-up before the first request is served.
struct AccessPolicy {
  /// Host names accepted in the Host header besides IP literals, "localhost" and names under
  /// ".localhost": the `--allowed-host` names and the host of the workspace proxy, in lower case.
  std::vector<std::string> allowed_hosts;
  /// The origin the page has when the workspace shows it through its proxy (VSCODE_PROXY_URI), as
  /// "scheme://host:port"; empty without a proxy.
  std::string proxy_origin;
};

struct AppState {
  AppState(std::string backend_url, bool developer_mode, AccessPolicy access_policy = {})
      : backend(std::move(backend_url)), dev(developer_mode), access(std::move(access_policy)) {}

  const std::string backend;  ///< the backend base URL chosen at start-up
  Guarded<ConsoleRing> console;
  Guarded<std::optional<std::string>> last_query;
  /// Shared and immutable, so a state read copies a pointer rather than the whole answer.
  Guarded<std::shared_ptr<const util::Json>> last_results;
  Guarded<std::optional<PendingEval>> pending_eval;
  Guarded<EvalResults> eval_results;
  const bool dev;  ///< developer mode: the snippet routes answer
  /// Set once by start-up, after binding and before serving; read-only from then on.
  AccessPolicy access;
};

}  // namespace derevu::app
