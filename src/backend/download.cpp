#include "backend/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend/client.hpp"
#include "backend/curl_global.hpp"
#include "util/strings.hpp"
#include "util/write.hpp"

namespace derevu::backend {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Options every request of a download shares.
void common_options(CURL* curl, const RemoteUrl& remote, const RetryPolicy& retry, char* error) {
  curl_easy_setopt(curl, CURLOPT_URL, remote.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // From an https source, https only: a redirect to http would let anyone on the way swap the
  // archive, which only its CRC-32 checks.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, std::string(redirect_protocols(remote.url)).c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "derevu/" DEREVU_VERSION);
  // The login: the one given apart from the URL, else ~/.netrc's for the host, if any.
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
  if (!remote.userinfo.empty()) {
    const auto colon = remote.userinfo.find(':');
    const std::string user = util::percent_decode(remote.userinfo.substr(0, colon), util::PlusSign::Kept);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    if (colon != std::string::npos) {
      const std::string password = util::percent_decode(remote.userinfo.substr(colon + 1), util::PlusSign::Kept);
      curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
  }
  if (const char* ca = std::getenv(ca_file_test_variable); ca != nullptr && *ca != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  // A stall, not a slow line, ends an attempt: less than a byte a second for `stall`.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(retry.stall.count()));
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

// What one attempt of a look or a download came to: libcurl's code, the answer's status, whether
// a connection was made at all, and for a failure why in words.
struct Attempt {
  CURLcode rc = CURLE_OK;
  long status = 0;
  bool connected = false;
  std::string why;
};

// The Location of the last answer that had one, kept as the headers come: libcurl keeps no trace
// of a redirect it refused to follow.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::string_view line(data, size * count);
  if (line.size() > 9 && util::iequals(line.substr(0, 9), "location:")) {
    *static_cast<std::string*>(user) = std::string(util::trim(line.substr(9), " \t\r\n"));
  }
  return size * count;
}

Attempt attempt_of(CURL* curl, CURLcode rc, const char* error, const std::string& location) {
  Attempt attempt;
  attempt.rc = rc;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
  curl_off_t connect = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect);
  attempt.connected = connect > 0 || attempt.status != 0;
  attempt.why =
      rc != CURLE_OK ? (error[0] != '\0' ? error : curl_easy_strerror(rc)) : "HTTP " + std::to_string(attempt.status);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && attempt.status >= 300 && attempt.status < 400) {
    // Said in words: libcurl's "Protocol "http" not supported" reads like a fault of the program.
    attempt.why = "refused the redirect to " + util::split_userinfo(location.empty() ? "?" : location).url +
                  " (from an https source, only https is followed)";
  }
  return attempt;
}

// Whether asking again may help: the connection broke or stalled, or the server had a bad moment.
// A certificate that does not verify, a scheme refused and the caller's stop are final; so is a
// server that cannot be reached at all when the policy says so.
bool worth_retrying(const Attempt& attempt, const RetryPolicy& retry) {
  const CURLcode rc = attempt.rc;
  if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) {
    return attempt.status >= 500 || attempt.status == 408 || attempt.status == 429;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT ||
      rc == CURLE_PEER_FAILED_VERIFICATION) {
    return false;
  }
  const bool unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                           rc == CURLE_COULDNT_RESOLVE_PROXY || (rc == CURLE_OPERATION_TIMEDOUT && !attempt.connected);
  return !(unreachable && retry.unreachable_is_final);
}

// The failure of an attempt as a pause line says it: "HTTP 503", "stalled", "connection lost".
std::string short_why(const Attempt& attempt) {
  if (attempt.rc == CURLE_OK || attempt.rc == CURLE_WRITE_ERROR) return "HTTP " + std::to_string(attempt.status);
  if (attempt.rc == CURLE_OPERATION_TIMEDOUT && attempt.connected) return "stalled";
  return "connection lost";
}

std::chrono::milliseconds pause_after(const RetryPolicy& retry, unsigned failures_in_a_row) {
  return retry.first_pause * (1u << std::min(failures_in_a_row, 6u));
}

// Pauses for `pause`, asking `keep_going` every 50 ms; false when it said no.
bool pause_for(std::chrono::milliseconds pause, const std::function<bool()>& keep_going) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (!keep_going()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(50),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now() + std::chrono::milliseconds(1))));
  }
  return keep_going();
}

// The average rate over windows of `retry.rate_window` one after the other: a download whose
// bytes over the last whole window came slower than `retry.least_rate` would never finish.
class RateWatch {
 public:
  explicit RateWatch(const RetryPolicy& retry) : retry_(retry) {}
  // Nothing while the rate holds; the error once a window closes too slow.
  std::optional<std::string> check(std::uint64_t received) {
    const auto now = Clock::now();
    if (now - since_ < retry_.rate_window) return std::nullopt;
    const double seconds = seconds_between(since_, now);
    const std::uint64_t got = received - received_then_;
    if (static_cast<double>(got) < static_cast<double>(retry_.least_rate) * seconds) {
      return "too slow: " + util::byte_size_text(got) + " in the last " + util::duration_text(seconds) +
             ", less than the " + util::byte_size_text(retry_.least_rate) +
             "/s a download needs to finish; try again later or from another mirror";
    }
    since_ = now;
    received_then_ = received;
    return std::nullopt;
  }

 private:
  const RetryPolicy& retry_;
  Clock::time_point since_ = Clock::now();
  std::uint64_t received_then_ = 0;
};

// The file being written by one download, and what the answer of the current attempt is.
struct Sink {
  int fd = -1;
  std::string path;
  std::uint64_t written = 0;   // bytes in the file
  std::uint64_t received = 0;  // body bytes taken over every attempt (never goes back)
  std::optional<std::uint64_t> announced;
  CURL* curl = nullptr;
  bool decided = false;     // the answer's status was looked at
  bool taking = false;      // the answer's body goes into the file
  std::uint64_t total = 0;  // the file's size, when known
  Clock::time_point last_byte = Clock::now();
  const DownloadProgress* progress = nullptr;
  RateWatch* rate = nullptr;
  bool stopped = false;
  std::string failure;             // why the download ends with an error (write, length, rate), empty while none
  bool failure_resumable = false;  // the bytes written are good to go on from (a rate too low)
};

// Looks at the answer's status and length before its first byte is taken.
bool decide(Sink& sink) {
  sink.decided = true;
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  std::optional<std::uint64_t> size;  // the file's size as this answer gives it
  if (status == 206) {
    // Only the rest that was asked for continues the file.
    auto range = parse_content_range(header_of(sink.curl, "Content-Range"));
    sink.taking = range.start == sink.written;
    size = range.total;
  } else if (status == 200) {
    // The whole file: what was written before is of no use (the file may have changed).
    if (sink.written > 0 && (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0)) {
      sink.failure = "write " + sink.path + ": " + std::strerror(errno);
      return false;
    }
    sink.written = 0;
    sink.taking = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) size = static_cast<std::uint64_t>(length);
  }
  if (sink.taking && size && sink.announced && *size != *sink.announced) {
    sink.failure = "the file changed on the server meanwhile (" + util::group_thousands(*sink.announced) +
                   " bytes announced, now " + util::group_thousands(*size) + "); run the update again";
    return false;
  }
  if (size) sink.total = *size;
  return true;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (!sink->decided && !decide(*sink)) return 0;
  if (!sink->taking) return 0;  // an error page or a range we did not ask for: not file content
  // Never more than announced: a server that sends on and on would fill the disk.
  const std::optional<std::uint64_t> most = sink->announced   ? sink->announced
                                            : sink->total > 0 ? std::optional<std::uint64_t>(sink->total)
                                                              : std::nullopt;
  if (most && sink->written + bytes > *most) {
    sink->failure = "the answer is longer than the " + util::group_thousands(*most) + " bytes announced";
    return 0;
  }
  if (auto error = util::write_all(sink->fd, std::string_view(data, bytes))) {
    sink->failure = "write " + sink->path + ": " + std::strerror(*error);
    return 0;
  }
  sink->written += bytes;
  sink->received += bytes;
  if (bytes > 0) sink->last_byte = Clock::now();
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (auto slow = sink->rate->check(sink->received)) {
    sink->failure = *slow;
    sink->failure_resumable = true;
    return 1;
  }
  DownloadStatus status{sink->written, sink->total, seconds_between(sink->last_byte, Clock::now()), {}, 0, 0};
  if (*sink->progress && !(*sink->progress)(status)) {
    sink->stopped = true;
    return 1;
  }
  return 0;
}

int on_look_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& progress = *static_cast<const DownloadProgress*>(user);
  return progress && !progress(DownloadStatus{}) ? 1 : 0;
}

// One GET into `sink`: the whole file, or with bytes already written, only the rest (Range from
// them, and If-Range on the validators seen, so that a file changed meanwhile comes whole). Keeps
// the answer's validators in `fetched`.
std::expected<Attempt, std::string> get_once(const RemoteUrl& remote, const RetryPolicy& retry, Sink& sink,
                                             Fetched& fetched) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("could not start the HTTP client");
  char error[CURL_ERROR_SIZE] = {0};
  common_options(curl, remote, retry, error);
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
  sink.last_byte = Clock::now();
  std::string location;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(curl);
  Attempt attempt = attempt_of(curl, rc, error, location);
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
  if (attempt.rc == CURLE_WRITE_ERROR && sink.failure.empty()) attempt.why = "HTTP " + std::to_string(attempt.status);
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
// written, when more came than was announced, or when the bytes come too slowly to ever finish.
std::expected<After, std::string> judge(Attempt& attempt, Sink& sink, Fetched& fetched, const RetryPolicy& retry) {
  if (!sink.failure.empty()) return std::unexpected(sink.failure);
  if (sink.stopped) return After::Stopped;
  const bool answered = attempt.rc == CURLE_OK && (attempt.status == 200 || attempt.status == 206);
  if (answered && (sink.total == 0 || sink.written == sink.total) &&
      (!sink.announced || sink.written == *sink.announced)) {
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
  return worth_retrying(attempt, retry) ? After::AskAgain : After::GiveUp;
}

// Closes the file when the download ends, however it ends.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

std::expected<RemoteFile, std::string> look_up(const RemoteUrl& remote, const RetryPolicy& retry,
                                               const DownloadProgress& progress) {
  init_curl_once();
  const std::string& url = remote.url;
  const auto keep_going = [&] { return !progress || progress(DownloadStatus{}); };
  for (unsigned failures = 1;; ++failures) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected("could not start the HTTP client");
    char error[CURL_ERROR_SIZE] = {0};
    common_options(curl, remote, retry, error);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    std::string location;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
    // The caller's stop is asked while the server thinks, too.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_look_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      curl_easy_cleanup(curl);
      return std::unexpected("HEAD " + url + ": interrupted");
    }
    const Attempt attempt = attempt_of(curl, rc, error, location);
    RemoteFile remote_file;
    if (rc == CURLE_OK && attempt.status >= 200 && attempt.status < 300) {
      remote_file.found = true;
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) remote_file.validators.size = static_cast<std::uint64_t>(length);
      remote_file.validators.etag = header_of(curl, "ETag");
      remote_file.validators.last_modified = header_of(curl, "Last-Modified");
    }
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK && (remote_file.found || attempt.status == 404 || attempt.status == 410)) return remote_file;
    if (!worth_retrying(attempt, retry)) return std::unexpected("HEAD " + url + ": " + attempt.why);
    if (failures >= retry.attempts) {
      return std::unexpected("HEAD " + url + ": " + attempt.why + " (after " + std::to_string(failures) + " attempts)");
    }
    const DownloadStatus pausing{0, 0, 0, short_why(attempt), failures + 1, retry.attempts};
    if (!pause_for(pause_after(retry, failures - 1), [&] { return !progress || progress(pausing); }))
      return std::unexpected("HEAD " + url + ": interrupted");
    if (!keep_going()) return std::unexpected("HEAD " + url + ": interrupted");
  }
}

std::expected<Fetched, DownloadFailure> download(const RemoteUrl& remote, const std::string& path,
                                                 const RetryPolicy& retry, const BeforeDownload& before,
                                                 const DownloadProgress& progress) {
  init_curl_once();
  const std::string& url = remote.url;
  RateWatch rate(retry);
  Sink sink;
  sink.path = path;
  sink.progress = &progress;
  sink.rate = &rate;
  sink.announced = before.size;
  auto failed = [](std::string text, bool resumable) {
    return std::unexpected(DownloadFailure{std::move(text), resumable});
  };
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (sink.fd < 0) return failed("create " + path + ": " + std::strerror(errno), false);
  FileCloser closer{sink.fd};
  // The bytes an earlier run fetched are kept, and only those: anything past them is not trusted.
  if (::ftruncate(sink.fd, static_cast<off_t>(before.have)) != 0 ||
      ::lseek(sink.fd, static_cast<off_t>(before.have), SEEK_SET) < 0) {
    return failed("write " + path + ": " + std::strerror(errno), false);
  }
  sink.written = before.have;
  if (before.size) sink.total = *before.size;

  Fetched fetched;
  if (before.have > 0) fetched.validators = before.seen;
  unsigned failures = 0;  // failed attempts in a row; one that brought bytes begins a new row
  while (true) {
    const std::uint64_t received_before = sink.received;
    auto attempt = get_once(remote, retry, sink, fetched);
    if (!attempt) return failed(attempt.error(), false);
    auto after = judge(*attempt, sink, fetched, retry);
    if (!after) return failed("GET " + url + ": " + after.error(), sink.failure_resumable);
    switch (*after) {
      case After::Finished:
        return fetched;
      case After::Stopped:
        fetched.outcome = Downloaded::Stopped;
        return fetched;
      case After::GiveUp:
        return failed("GET " + url + ": " + attempt->why, false);
      case After::AskAgain:
        break;
    }
    // A long file over a poor line gets there in many attempts: only a row of attempts that bring
    // nothing ends it.
    failures = sink.received > received_before ? 1 : failures + 1;
    if (failures >= retry.attempts) {
      return failed("GET " + url + ": " + attempt->why + " (after " + std::to_string(failures) + " attempts)", true);
    }
    const DownloadStatus pausing{sink.written, sink.total, 0, short_why(*attempt), failures + 1, retry.attempts};
    std::optional<std::string> slow;
    const bool went_on = pause_for(pause_after(retry, failures - 1), [&] {
      slow = rate.check(sink.received);
      return !slow && (!progress || progress(pausing));
    });
    if (slow) return failed("GET " + url + ": " + *slow, true);
    if (!went_on) {
      fetched.outcome = Downloaded::Stopped;
      return fetched;
    }
  }
}

}  // namespace derevu::backend
