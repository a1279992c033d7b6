#pragma once
// A stand-in for the site that publishes the catalogue dump, on a free loopback port: it serves
// files from memory under /data/ with ETag and Last-Modified, answers HEAD, honours "Range:
// bytes=N-" (with If-Range), and can cut a connection part-way through a file or send a file
// slowly, recording every request.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace derevu::testing {

struct MirrorRequest {
  std::string method;
  std::string name;  ///< the file asked for (the path after /data/)
  std::string range;
  std::string if_range;
};

class Mirror {
 public:
  /// Listens on 127.0.0.1 on a port the system picks; throws when it cannot.
  Mirror();
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  /// The base URL of the files, with its trailing slash: "http://127.0.0.1:PORT/data/".
  std::string url() const;

  /// Serves `bytes` as `name` from now on, as a new version (new ETag and Last-Modified).
  void put(const std::string& name, std::string bytes);
  /// Serves every file of `dir` under its name, each as a new version.
  void put_folder(const std::string& dir);
  /// Answers 404 for `name` from now on.
  void remove(const std::string& name);
  /// Forgets every file.
  void clear();
  /// The next GET of `name` sends only its first `bytes` body bytes, then closes the connection.
  void cut_after(const std::string& name, std::uint64_t bytes);
  /// GETs of `name` send 16 KiB every `pause`.
  void throttle(const std::string& name, std::chrono::milliseconds pause);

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
  };
  struct Transfer;

 private:
  friend struct MirrorAccess;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::uint64_t> sent_;
  std::vector<MirrorRequest> requests_;
  unsigned versions_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace derevu::testing
