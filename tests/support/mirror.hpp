#pragma once
// A stand-in for the site that publishes the catalogue dump, on a free loopback port, over http or
// https: it serves files from memory under /data/ with ETag and Last-Modified, answers HEAD,
// honours "Range: bytes=N-" (with If-Range), and can misbehave as real servers do: cut a connection
// part-way through a file, send a file slowly or a byte at a time, send more than it announced,
// answer 503 for a while, redirect, or answer every name with the same page. It records every
// request.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace derevu::testing {

struct MirrorRequest {
  std::string method;
  std::string name;  ///< the file asked for (the path after /data/)
  std::string range;
  std::string if_range;
  std::string authorization;  ///< the Authorization header, as sent
};

/// A certificate for 127.0.0.1 made for one test run (openssl, an elliptic-curve key, one day),
/// in PEM, and the file that holds it for a client to trust. Empty when openssl failed.
struct TestCertificate {
  std::string key_pem;
  std::string cert_pem;
  std::string cert_file;
};
TestCertificate make_test_certificate(const std::string& dir);

class Mirror {
 public:
  /// Listens on 127.0.0.1 on a port the system picks, over http, or over https with `tls`; throws
  /// when it cannot.
  Mirror();
  explicit Mirror(const TestCertificate& tls);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  /// The base URL of the files, with its trailing slash: "http://127.0.0.1:PORT/data/" (https
  /// for a mirror over TLS).
  std::string url() const;

  /// Serves `bytes` as `name` from now on, as a new version (new ETag and Last-Modified).
  void put(const std::string& name, std::string bytes);
  /// Serves every file of `dir` under its name, each as a new version.
  void put_folder(const std::string& dir);
  /// Answers 404 for `name` from now on.
  void remove(const std::string& name);
  /// Forgets every file and every misbehaviour.
  void clear();
  /// The next GET of `name` sends only its first `bytes` body bytes, then closes the connection.
  void cut_after(const std::string& name, std::uint64_t bytes);
  /// GETs of `name` send `chunk` bytes every `pause`.
  void throttle(const std::string& name, std::chrono::milliseconds pause, std::size_t chunk = 16384);
  /// GETs of `name` send its bytes and then more, for ever, with no length announced (HEAD still
  /// tells its true size).
  void endless(const std::string& name);
  /// Requests for `name` are answered "302 Found" to `location`.
  void redirect(const std::string& name, const std::string& location);
  /// While down, every request is answered 503.
  void set_down(bool down);
  /// The mirror goes down (as `set_down`) as soon as it has begun a GET it cuts (`cut_after`): the
  /// server lost while a volume comes.
  void down_after_cut();
  /// From now on every name is answered 200 with `page` (an HTML page), as some servers do.
  void answer_everything(std::string page);

  /// Every request so far, oldest first.
  std::vector<MirrorRequest> requests() const;
  /// Body bytes sent so far for `name`, over every request.
  std::uint64_t sent(const std::string& name) const;

  struct File {
    std::string bytes;
    std::string etag;
    std::string last_modified;
    std::uint64_t cut = UINT64_MAX;  // for the next GET
    std::chrono::milliseconds pause{0};
    std::size_t chunk = 16384;
    bool endless = false;
    std::string location;  // redirect there, when set
  };
  struct Transfer;

 private:
  friend struct MirrorAccess;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::uint64_t> sent_;
  std::vector<MirrorRequest> requests_;
  unsigned versions_ = 0;
  bool down_ = false;
  bool down_after_cut_ = false;
  std::optional<std::string> everything_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  TestCertificate certificate_;  // kept: the daemon reads the PEM texts in place
};

}  // namespace derevu::testing
