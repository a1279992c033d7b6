#pragma once
// Downloading files over HTTP(S) for `derevu update`: a look at a remote file (HEAD) and its
// download into a local file that survives broken connections. Unlike the backend client's
// exchanges, a download has no overall deadline (a large file takes as long as it takes), is
// stopped only by a stall or by the caller, retries with pauses that double, resumes with range
// requests, and takes a proxy from the environment (http_proxy, https_proxy, no_proxy) as other
// download tools do.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace derevu::backend {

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

/// How often to ask again after a broken connection, a stall or a server error (5xx, 408, 429):
/// up to `attempts` in a row that bring no new bytes, the first after `first_pause`, each pause
/// twice the one before.
struct RetryPolicy {
  unsigned attempts = 5;
  std::chrono::milliseconds first_pause{1000};
};

/// Told the bytes of the file so far and its size (0 while unknown), often during a transfer and
/// during the pauses between attempts; returning false stops the work.
using DownloadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// HEAD `url`: found with the validators of a 2xx answer, not found for 404 or 410. Other answers
/// and transport failures are asked again as `retry` says; then the error text, e.g. "HEAD URL:
/// HTTP 403" or "HEAD URL: Could not resolve host: …". `keep_going` is asked during an attempt
/// and between attempts; when it says no, the error is "HEAD URL: interrupted".
std::expected<RemoteFile, std::string> look_up(const std::string& url, const RetryPolicy& retry,
                                               const std::function<bool()>& keep_going);

enum class Downloaded { Done, Stopped };

/// What a finished download knows of the file it fetched.
struct Fetched {
  Downloaded outcome = Downloaded::Done;
  Validators validators;  ///< of the last answer (the size is the file's)
  unsigned resumed = 0;   ///< how many times it went on with a range request
};

/// GETs `url` into `path` (created, or emptied first). After a broken connection, a stall (no
/// byte for 60 s) or a server error it pauses and asks for the rest only (Range from the bytes it
/// has, If-Range on the validators it saw, so that a file changed meanwhile comes whole); a 200
/// answer to a range request starts the file over. Errors: "GET URL: HTTP 404", "GET URL: <why> (after
/// N attempts)", "write PATH: No space left on device". Stopped when `progress` said no; what was
/// written stays for the caller to remove.
std::expected<Fetched, std::string> download(const std::string& url, const std::string& path, const RetryPolicy& retry,
                                             const DownloadProgress& progress);

}  // namespace derevu::backend
