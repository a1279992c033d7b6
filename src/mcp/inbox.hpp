#pragma once
// The server's standard input: newline-delimited messages read into a queue, so that a
// cancellation the client sends while a tool call runs is seen before the call ends. A cancelled
// request still waiting in the queue is dropped; one that runs learns of it when it next asks the
// backend, and its answer is not sent.
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace derevu::mcp {

/// One message: its JSON, or the text of why it is not a message ("message longer than 16 MiB",
/// or the JSON reader's description).
using Incoming = std::expected<util::Json, std::string>;

class Inbox {
 public:
  /// Reads `fd` (not owned); a line longer than `max_line_bytes` is handed out as an error and its
  /// bytes are skipped.
  Inbox(int fd, std::size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes) {}

  /// The next message in arrival order, waiting for one; nothing once the input has ended (or
  /// failed) and every message was handed out. Blank lines are skipped, and so are cancellations
  /// (they are acted on as they are read). A message that is a request becomes the current one.
  std::optional<Incoming> next();

  /// Reads whatever has arrived without waiting and tells whether the current request has been
  /// cancelled. Safe to call from several threads at once (a BOM check asks from several).
  bool current_cancelled();

  /// Why reading failed, when it did (the input then counts as ended).
  std::optional<std::string> read_error() const { return read_error_; }

 private:
  bool read_some(bool wait);  // false when nothing more will come
  void take(std::string_view bytes);
  void queue_line(std::string line);

  std::mutex mutex_;
  int fd_;
  std::size_t max_line_bytes_;
  std::string partial_;
  bool too_long_ = false;
  bool ended_ = false;
  std::optional<std::string> read_error_;
  std::deque<Incoming> queue_;
  std::optional<util::Json> current_;
  bool current_cancelled_ = false;
};

}  // namespace derevu::mcp
