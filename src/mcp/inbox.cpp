/*
 * Splits the bytes of a descriptor into newline-delimited lines, parses each into a queued
 * message, and acts on cancellations as they are read instead of queueing them. next blocks on
 * reads until something is queued and makes it current. current_cancelled reads only what has
 * already arrived. A cancellation of the running request sets a flag; one of a waiting request
 * removes that request from the queue. Both entry points take the mutex before touching any state.
 */
#include "mcp/inbox.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mcp/server.hpp"
#include "util/strings.hpp"

namespace derevu::mcp {

namespace {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  // 16777216 gives "16 MiB"; a size that is not a whole number of MiB, such as 1500000, is written
  // in bytes.
  return bytes >= mib && bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

bool Inbox::read_some(bool wait) {
  if (ended_) return false;
  if (!wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;  // nothing yet (or poll cannot tell: read later)
  }
  char buffer[65536];
  ssize_t n = 0;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) read_error_ = std::string("read standard input: ") + std::strerror(errno);
  if (n <= 0) {
    ended_ = true;
    // A last message without its newline still counts.
    if (!too_long_ && !partial_.empty()) queue_line(std::move(partial_));
    partial_.clear();
    return false;
  }
  take(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

void Inbox::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (!too_long_) partial_.append(bytes.substr(0, end));
    // Checked after appending, so a line of exactly max_line_bytes_ is kept; once over, the rest
    // of the line up to its newline is skipped and one error entry stands for it.
    if (partial_.size() > max_line_bytes_) {
      too_long_ = true;
      partial_.clear();
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (too_long_) {
      queue_.push_back(std::unexpected("message longer than " + size_text(max_line_bytes_)));
    } else {
      queue_line(std::move(partial_));
    }
    partial_.clear();
    too_long_ = false;
  }
}

void Inbox::queue_line(std::string line) {
  if (util::trim_unicode_space(util::utf8_lossy(line)).empty()) return;
  auto message = util::parse_json(line);
  if (!message) {
    queue_.push_back(std::unexpected(message.error()));
    return;
  }
  auto cancelled = cancelled_request(*message);
  if (!cancelled) {
    queue_.push_back(std::move(*message));
    return;
  }
  if (current_ == *cancelled) {
    current_cancelled_ = true;
    return;
  }
  // Only the first queued message with that id is removed; a cancellation that matches nothing is
  // discarded.
  auto waiting =
      std::find_if(queue_.begin(), queue_.end(), [&](const Incoming& m) { return m && request_id(*m) == *cancelled; });
  if (waiting != queue_.end()) queue_.erase(waiting);
}

std::optional<Incoming> Inbox::next() {
  std::lock_guard lock(mutex_);
  while (queue_.empty() && read_some(true)) {
  }
  if (queue_.empty()) return std::nullopt;
  Incoming out = std::move(queue_.front());
  queue_.pop_front();
  // An error entry, or a message request_id gives no id for, leaves no current request.
  current_ = out ? request_id(*out) : std::nullopt;
  current_cancelled_ = false;
  return out;
}

bool Inbox::current_cancelled() {
  std::lock_guard lock(mutex_);
  read_some(false);
  return current_cancelled_;
}

}  // namespace derevu::mcp
