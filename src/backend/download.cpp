#include "backend/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "backend/curl_global.hpp"
#include "util/strings.hpp"
#include "util/write.hpp"

namespace derevu::backend {

namespace {

// Options every request of a download shares.
void common_options(CURL* curl, const std::string& url, char* error) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "derevu/" DEREVU_VERSION);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A stall, not a slow line, ends an attempt: less than a byte a second for a minute.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
}

std::string header_of(CURL* curl, const char* name) {
  struct curl_header* h = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr) return {};
  return h->value;
}

// "bytes 100-199/1000" → {100, 1000}; "bytes */1000" → {nullopt, 1000}.
struct ContentRange {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> total;
};
ContentRange parse_content_range(std::string_view value) {
  ContentRange range;
  if (!value.starts_with("bytes ")) return range;
  value.remove_prefix(6);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return range;
  range.total = util::parse_decimal(value.substr(slash + 1), UINT64_MAX);
  auto dash = value.find('-');
  if (dash != std::string_view::npos && dash < slash)
    range.start = util::parse_decimal(value.substr(0, dash), UINT64_MAX);
  return range;
}

// Whether asking again may help: the connection broke or stalled, or the server had a bad moment.
bool worth_retrying(CURLcode rc, long status) {
  if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) return status >= 500 || status == 408 || status == 429;
  return rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_UNSUPPORTED_PROTOCOL && rc != CURLE_URL_MALFORMAT;
}

// Pauses for `pause`, asking `keep_going` every 50 ms; false when it said no.
bool pause_for(std::chrono::milliseconds pause, const std::function<bool()>& keep_going) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    if (!keep_going()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(50), std::chrono::duration_cast<std::chrono::milliseconds>(
                                           until - std::chrono::steady_clock::now() + std::chrono::milliseconds(1))));
  }
  return keep_going();
}

std::chrono::milliseconds pause_after(const RetryPolicy& retry, unsigned failures_in_a_row) {
  return retry.first_pause * (1u << std::min(failures_in_a_row, 6u));
}

std::string status_text(long status) { return "HTTP " + std::to_string(status); }

// The file being written by one download, and what the answer of the current attempt is.
struct Sink {
  int fd = -1;
  std::string path;
  std::uint64_t written = 0;  // bytes in the file
  CURL* curl = nullptr;
  bool decided = false;  // the answer's status was looked at
  bool taking = false;   // the answer's body goes into the file
  std::string write_error;
  std::uint64_t total = 0;  // the file's size, when known
  const DownloadProgress* progress = nullptr;
  bool stopped = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (!sink->decided) {
    sink->decided = true;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
      // Only the rest that was asked for continues the file.
      auto range = parse_content_range(header_of(sink->curl, "Content-Range"));
      sink->taking = range.start == sink->written;
      if (range.total) sink->total = *range.total;
    } else if (status == 200) {
      // The whole file: what was written before is of no use (the file may have changed).
      if (sink->written > 0 && (::ftruncate(sink->fd, 0) != 0 || ::lseek(sink->fd, 0, SEEK_SET) != 0)) {
        sink->write_error = std::strerror(errno);
        return 0;
      }
      sink->written = 0;
      sink->taking = true;
      curl_off_t length = -1;
      curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) sink->total = static_cast<std::uint64_t>(length);
    }
  }
  if (!sink->taking) return 0;  // an error page or a range we did not ask for: not file content
  if (auto error = util::write_all(sink->fd, std::string_view(data, bytes))) {
    sink->write_error = std::strerror(*error);
    return 0;
  }
  sink->written += bytes;
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->progress != nullptr && *sink->progress && !(*sink->progress)(sink->written, sink->total)) {
    sink->stopped = true;
    return 1;
  }
  return 0;
}

int on_look_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& keep_going = *static_cast<const std::function<bool()>*>(user);
  return keep_going && !keep_going() ? 1 : 0;
}

// What one attempt of a download came to: libcurl's code, the answer's status and, for a failure,
// why in words.
struct Attempt {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string why;
};

// One GET into `sink`: the whole file, or with bytes already written, only the rest (Range from
// them, and If-Range on the validators seen, so that a file changed meanwhile comes whole). Keeps
// the answer's validators in `fetched`.
std::expected<Attempt, std::string> get_once(const std::string& url, Sink& sink, Fetched& fetched) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("could not start the HTTP client");
  char error[CURL_ERROR_SIZE] = {0};
  common_options(curl, url, error);
  curl_slist* headers = nullptr;
  if (sink.written > 0) {
    const std::string range = std::to_string(sink.written) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    const Validators& seen = fetched.validators;
    std::string if_range = !seen.etag.empty() && !seen.etag.starts_with("W/") ? seen.etag : seen.last_modified;
    if (!if_range.empty()) headers = curl_slist_append(headers, ("If-Range: " + if_range).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    ++fetched.resumed;
  }
  sink.curl = curl;
  sink.decided = false;
  sink.taking = false;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  Attempt attempt;
  attempt.rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
  if (attempt.status == 200 || attempt.status == 206) {
    fetched.validators.etag = header_of(curl, "ETag");
    fetched.validators.last_modified = header_of(curl, "Last-Modified");
  }
  if (attempt.status == 416) {
    // Nothing left to send: the file is complete when its size is what the server says.
    auto range = parse_content_range(header_of(curl, "Content-Range"));
    if (range.total && *range.total == sink.written && sink.written > 0) {
      attempt.rc = CURLE_OK;
      attempt.status = 206;
      sink.total = *range.total;
    }
  }
  // A body refused by `on_data` (an error page) is reported by its status, not as a write error.
  const bool refused = attempt.rc == CURLE_WRITE_ERROR && sink.write_error.empty();
  attempt.why = attempt.rc != CURLE_OK && !refused ? (error[0] != '\0' ? error : curl_easy_strerror(attempt.rc))
                                                   : status_text(attempt.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return attempt;
}

// Empties the file to begin it again.
std::expected<void, std::string> start_over(Sink& sink, Fetched& fetched) {
  if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0)
    return std::unexpected("write " + sink.path + ": " + std::strerror(errno));
  sink.written = 0;
  fetched.validators = {};
  return {};
}

// What an attempt leaves to do.
enum class After {
  Finished,  // the file is whole
  Stopped,   // the caller said stop
  AskAgain,  // a failure worth another attempt (the file may have been begun again)
  GiveUp,    // a failure no other attempt mends
};

// Judges an attempt. A server that answers with a range past the end of the file or another range
// than the one asked for has a changed file: it begins again. An error when the file cannot be
// written.
std::expected<After, std::string> judge(Attempt& attempt, Sink& sink, Fetched& fetched) {
  if (!sink.write_error.empty()) return std::unexpected("write " + sink.path + ": " + sink.write_error);
  if (sink.stopped) return After::Stopped;
  const bool answered = attempt.rc == CURLE_OK && (attempt.status == 200 || attempt.status == 206);
  if (answered && (sink.total == 0 || sink.written == sink.total)) {
    fetched.validators.size = sink.written;
    return After::Finished;
  }
  if ((attempt.rc == CURLE_OK && attempt.status == 416) || (attempt.status == 206 && !sink.taking && sink.decided)) {
    if (auto ok = start_over(sink, fetched); !ok) return std::unexpected(ok.error());
    return After::AskAgain;
  }
  if (answered) {
    attempt.why = "the answer ended early";  // fewer bytes than announced, without a transport error
    return After::AskAgain;
  }
  return worth_retrying(attempt.rc, attempt.status) ? After::AskAgain : After::GiveUp;
}

}  // namespace

std::expected<RemoteFile, std::string> look_up(const std::string& url, const RetryPolicy& retry,
                                               const std::function<bool()>& keep_going) {
  init_curl_once();
  for (unsigned failures = 1;; ++failures) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected("could not start the HTTP client");
    char error[CURL_ERROR_SIZE] = {0};
    common_options(curl, url, error);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // The caller's stop is asked while the server thinks, too.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_look_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &keep_going);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      curl_easy_cleanup(curl);
      return std::unexpected("HEAD " + url + ": interrupted");
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    RemoteFile remote;
    if (rc == CURLE_OK && status >= 200 && status < 300) {
      remote.found = true;
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) remote.validators.size = static_cast<std::uint64_t>(length);
      remote.validators.etag = header_of(curl, "ETag");
      remote.validators.last_modified = header_of(curl, "Last-Modified");
    }
    std::string why = rc != CURLE_OK ? (error[0] != '\0' ? error : curl_easy_strerror(rc)) : status_text(status);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK && (remote.found || status == 404 || status == 410)) return remote;
    if (!worth_retrying(rc, status)) return std::unexpected("HEAD " + url + ": " + why);
    if (failures >= retry.attempts)
      return std::unexpected("HEAD " + url + ": " + why + " (after " + std::to_string(failures) + " attempts)");
    if (!pause_for(pause_after(retry, failures - 1), keep_going))
      return std::unexpected("HEAD " + url + ": interrupted");
  }
}

std::expected<Fetched, std::string> download(const std::string& url, const std::string& path, const RetryPolicy& retry,
                                             const DownloadProgress& progress) {
  init_curl_once();
  Sink sink;
  sink.path = path;
  sink.progress = &progress;
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sink.fd < 0) return std::unexpected("create " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{sink.fd};

  Fetched fetched;
  unsigned failures = 0;  // attempts in a row that brought nothing
  while (true) {
    const std::uint64_t before = sink.written;
    auto attempt = get_once(url, sink, fetched);
    if (!attempt) return std::unexpected(attempt.error());
    auto after = judge(*attempt, sink, fetched);
    if (!after) return std::unexpected(after.error());
    switch (*after) {
      case After::Finished:
        return fetched;
      case After::Stopped:
        fetched.outcome = Downloaded::Stopped;
        return fetched;
      case After::GiveUp:
        return std::unexpected("GET " + url + ": " + attempt->why);
      case After::AskAgain:
        break;
    }
    // Only attempts that brought nothing count against the policy: a long file over a poor line
    // gets there in many attempts.
    failures = sink.written > before ? 0 : failures + 1;
    if (failures >= retry.attempts) {
      return std::unexpected("GET " + url + ": " + attempt->why + " (after " + std::to_string(failures) + " attempts)");
    }
    auto keep_going = [&] { return !progress || progress(sink.written, sink.total); };
    if (!pause_for(pause_after(retry, failures), keep_going)) {
      fetched.outcome = Downloaded::Stopped;
      return fetched;
    }
  }
}

}  // namespace derevu::backend
