#pragma once
// Downloading files over HTTP(S) for `derevu update`: a look at a remote file (HEAD) and its
// download into a local file that survives broken connections. Unlike the backend client's
// exchanges, a download has no overall deadline (a large file takes as long as it takes): it is
// stopped by a stall, by a rate too low to ever finish, by more bytes than were announced, or by
// the caller; it retries with pauses that double, resumes with range requests (within a run and
// across runs), and takes a proxy from the environment (http_proxy, https_proxy, no_proxy) and
// logins from ~/.netrc as other download tools do.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace derevu::backend {

/// The environment variable that, for tests only, names a file of certificate authorities that
/// downloads trust instead of the system's (so that a test can serve https on loopback).
inline constexpr const char* ca_file_test_variable = "DEREVU_TEST_CA_FILE";

/// A remote file: its URL, which messages name, and apart from it the user information to log in
/// with ("user:password", percent-encoded as in a URL). Empty: none, or what ~/.netrc holds for the
/// host. Kept apart so that no message or stored text ever holds a password.
struct RemoteUrl {
  std::string url;
  std::string userinfo;
};

/// What tells one version of a remote file from another: its size and the server's validators
/// (empty when the server sends none).
struct Validators {
  std::optional<std::uint64_t> size;
  std::string etag;
  std::string last_modified;
  bool operator==(const Validators&) const = default;
};

/// A remote file as HEAD describes it.
struct RemoteFile {
  bool found = false;  ///< false for 404 and 410
  Validators validators;
};

/// When to ask again and when to give up. After a broken connection, a stall or a server error
/// (5xx, 408, 429): up to `attempts` failed attempts in a row (an attempt that brought new bytes
/// begins a new row), the first pause `first_pause`, each pause twice the one before.
struct RetryPolicy {
  unsigned attempts = 5;
  std::chrono::milliseconds first_pause{1000};
  /// An attempt during which no byte arrives for this long ends as stalled.
  std::chrono::seconds stall{30};
  /// A download given up because it would never finish: fewer than `least_rate` bytes a second
  /// arrived on average over the last `rate_window` (pauses included), e.g. a server that trickles
  /// a byte a minute and so never lets the attempts run out.
  std::chrono::milliseconds rate_window{120000};
  std::uint64_t least_rate = 1000;
  /// A refused connection or an unknown host ends at once instead of being asked again: for the
  /// first contact with a server, where a wrong address or port is likelier than a bad moment.
  bool unreachable_is_final = false;
};

/// How a download or a look stands, told often: during a transfer (about once a second, even when
/// no byte comes) and during the pauses between attempts.
struct DownloadStatus {
  std::uint64_t done = 0;   ///< bytes of the file so far
  std::uint64_t total = 0;  ///< its size; 0 while unknown
  /// During an attempt: seconds since the last byte came (or since it began).
  double quiet = 0;
  /// During a pause: why the last attempt failed ("connection lost", "stalled", "HTTP 503"), the
  /// attempt that comes next and how many attempts in a row there may be ("retrying 2/5"). Empty
  /// during an attempt.
  std::string failed;
  unsigned next_attempt = 0;
  unsigned attempts = 0;
};

/// Told how the work stands; returning false stops it.
using DownloadProgress = std::function<bool(const DownloadStatus&)>;

/// HEAD `remote`: found with the validators of a 2xx answer, not found for 404 or 410. Other answers
/// and transport failures are asked again as `retry` says; then the error text, e.g. "HEAD URL:
/// HTTP 403" or "HEAD URL: Could not resolve host: …". `progress` is told during an attempt and
/// between attempts; when it says no, the error is "HEAD URL: interrupted".
std::expected<RemoteFile, std::string> look_up(const RemoteUrl& remote, const RetryPolicy& retry,
                                               const DownloadProgress& progress);

enum class Downloaded { Done, Stopped };

/// What a finished download knows of the file it fetched.
struct Fetched {
  Downloaded outcome = Downloaded::Done;
  Validators validators;  ///< of the last answer (the size is the file's)
  unsigned resumed = 0;   ///< how many times it went on with a range request
};

/// What is known of a file before its download: the size its look announced (the download ends
/// with an error as soon as more bytes come, or an answer announces another size), and the bytes
/// of it already in the local file (from an earlier run) with the validators they came under.
struct BeforeDownload {
  std::optional<std::uint64_t> size;
  std::uint64_t have = 0;  ///< 0: the file is begun anew
  Validators seen;
};

/// Why a download ended without its file: the text the user sees, and whether what was written is
/// good to go on from in a later run (the connection broke, stalled or came too slowly) or not (the
/// server sent what the file is not or refused it, or the disk is full).
struct DownloadFailure {
  std::string text;
  bool resumable = false;
};

/// GETs `remote` into `path` (created; emptied first unless `before.have` bytes of it are kept and
/// continued). After a broken connection, a stall or a server error it pauses and asks for the rest
/// only (Range from the bytes it has, If-Range on the validators it saw, so that a file changed
/// meanwhile comes whole); a 200 answer to a range request starts the file over. Errors: "GET URL:
/// HTTP 404", "GET URL: <why> (after N attempts)", "GET URL: the answer is longer than the N bytes
/// announced", "GET URL: too slow: …", "write PATH: No space left on device". Stopped when
/// `progress` said no. What was written stays for the caller to keep (a rerun goes on from it) or
/// remove.
std::expected<Fetched, DownloadFailure> download(const RemoteUrl& remote, const std::string& path,
                                                 const RetryPolicy& retry, const BeforeDownload& before,
                                                 const DownloadProgress& progress);

}  // namespace derevu::backend
