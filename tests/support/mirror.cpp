/*
 * A libmicrohttpd file server on loopback that serves named byte blobs under /data/, for download
 * tests, optionally over TLS with a certificate made by openssl. Tests stage files with put and
 * faults with cut_after, throttle, endless, redirect, set_down, down_after_cut and
 * answer_everything, and all of that state sits behind `mutex_`. MirrorAccess::answer runs on a
 * thread per connection. It logs the request, copies the chosen file into a heap Transfer under
 * the lock, and answers outside it, honouring open-ended Range with If-Range. MirrorAccess::read
 * then streams the Transfer in callbacks and adds the bytes per name to `sent_`, and free_transfer
 * deletes the Transfer when the response is done.
 */
#include "support/mirror.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/run.hpp"
#include "util/process.hpp"

namespace derevu::testing {

// One response in flight: a copy of the bytes to send (from `offset`), where to stop, and how fast.
struct Mirror::Transfer {
  // The back pointer lets `read` add to the mirror's `sent_` counts.
  Mirror* mirror = nullptr;
  std::string name;
  // This is a copy, so a later put or remove does not affect a response already being sent.
  std::string bytes;
  // The first file byte of a 206 answer. The `pos` that libmicrohttpd passes to `read` counts from
  // here.
  std::uint64_t offset = 0;
  // When `pos` reaches this value, `read` ends with an error, and the connection drops mid-body as
  // a cut download. UINT64_MAX means no cut.
  std::uint64_t stop = UINT64_MAX;  // relative to the body
  std::chrono::milliseconds pause{0};
  // The cap on bytes per callback. It applies only when `pause` is set.
  std::size_t chunk = 16384;
  bool endless = false;
};

struct MirrorAccess {
  // For example, take a 1000-byte file resumed from 400. Then `offset` is 400 and `size` is 600,
  // and with `stop` at 100 the call at pos 100 aborts after 100 body bytes.
  static ssize_t read(void* cls, std::uint64_t pos, char* buf, std::size_t max) {
    auto* t = static_cast<Mirror::Transfer*>(cls);
    if (pos >= t->stop) return MHD_CONTENT_READER_END_WITH_ERROR;
    // Each call sleeps first and sends at most `chunk` bytes. With a pause of 10 ms and a chunk of
    // 1000, that is at most 1000 bytes per 10 ms.
    if (t->pause.count() > 0) {
      std::this_thread::sleep_for(t->pause);
      max = std::min<std::size_t>(max, t->chunk);
    }
    const std::uint64_t size = t->bytes.size() - t->offset;
    // Past the end of the file, an endless transfer fills every buffer with filler and counts it
    // too. Its response has no known size, so it goes on until the client stops.
    if (t->endless && pos >= size) {
      // Past the file: more and more bytes, as a server that never stops.
      std::memset(buf, 'x', max);
      std::lock_guard lock(t->mirror->mutex_);
      t->mirror->sent_[t->name] += max;
      return static_cast<ssize_t>(max);
    }
    // The send is bounded by both the end of the file and the cut. Reaching the end of the file
    // without a cut gives n == 0, which ends the stream normally.
    std::uint64_t left = std::min<std::uint64_t>(size - pos, t->stop - pos);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
    if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
    std::memcpy(buf, t->bytes.data() + t->offset + pos, n);
    std::lock_guard lock(t->mirror->mutex_);
    t->mirror->sent_[t->name] += n;
    return static_cast<ssize_t>(n);
  }
  static void free_transfer(void* cls) { delete static_cast<Mirror::Transfer*>(cls); }

  static MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // MUST_COPY lets `body` be a temporary. The local reference is dropped right after queueing.
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    for (const auto& [name, value] : headers) MHD_add_response_header(r, name.c_str(), value.c_str());
    MHD_Result rc = MHD_queue_response(connection, status, r);
    MHD_destroy_response(r);
    return rc;
  }

  // libmicrohttpd calls this handler at least twice per request. The first call, with a null
  // `*state`, only marks the request, and later calls answer it. Upload data is ignored.
  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, std::size_t*, void** state) {
    auto* mirror = static_cast<Mirror*>(cls);
    // The first call of a request only announces it.
    if (*state == nullptr) {
      *state = mirror;
      return MHD_YES;
    }
    auto header = [&](const char* name) {
      const char* v = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
      return std::string(v != nullptr ? v : "");
    };
    std::string path = url;
    // The file name is whatever follows /data/. Any other path gets an empty name.
    std::string name = path.starts_with("/data/") ? path.substr(6) : "";
    MirrorRequest recorded{method, name, header("Range"), header("If-Range"), header("Authorization")};
    auto transfer = std::make_unique<Mirror::Transfer>();
    transfer->mirror = mirror;
    transfer->name = name;
    std::string etag, last_modified, location;
    bool found = false, down = false;
    std::optional<std::string> everything;
    {
      std::lock_guard lock(mirror->mutex_);
      mirror->requests_.push_back(recorded);
      down = mirror->down_;
      everything = mirror->everything_;
      auto it = mirror->files_.find(name);
      if (it != mirror->files_.end()) {
        found = true;
        transfer->bytes = it->second.bytes;
        transfer->pause = it->second.pause;
        transfer->chunk = it->second.chunk;
        // Only a GET is endless, so a HEAD still reports the real length.
        transfer->endless = it->second.endless && recorded.method == "GET";
        location = it->second.location;
        etag = it->second.etag;
        last_modified = it->second.last_modified;
        // A cut is one-shot: it applies to the next GET and is reset, so a retry gets the whole
        // file. With down_after_cut, later requests get 503 until set_down(false). The cut request
        // itself is still served, because `down` was read above before this sets it.
        if (recorded.method == "GET") {
          transfer->stop = it->second.cut;
          if (it->second.cut != UINT64_MAX && mirror->down_after_cut_) mirror->down_ = true;
          it->second.cut = UINT64_MAX;
        }
      }
    }
    // The order decides which answer wins: down, then the fixed page, then the redirect, then
    // missing, then the file.
    if (down) return reply(connection, 503, "down for a moment");
    if (everything) return reply(connection, 200, *everything, {{"Content-Type", "text/html"}});
    if (!location.empty()) return reply(connection, 302, "moved", {{"Location", location}});
    if (!found) return reply(connection, 404, "not found");
    unsigned status = 200;
    std::string content_range;
    const std::uint64_t size = transfer->bytes.size();
    // Only open-ended ranges ("bytes=N-") are honoured, and If-Range must be empty or equal the
    // current ETag or Last-Modified exactly. Otherwise the whole file comes back with 200. After a
    // second put changes the ETag from "v1-…" to "v2-…", an old If-Range restarts the download.
    if (recorded.range.starts_with("bytes=") && recorded.range.ends_with("-") &&
        (recorded.if_range.empty() || recorded.if_range == etag || recorded.if_range == last_modified)) {
      std::uint64_t from = std::stoull(recorded.range.substr(6));
      if (from >= size) {
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        MHD_Result rc = MHD_queue_response(connection, 416, r);
        MHD_destroy_response(r);
        return rc;
      }
      status = 206;
      transfer->offset = from;
      // For example, from 400 in a 1000-byte file gives "bytes 400-999/1000" and a length of 600.
      content_range = "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    }
    const std::uint64_t length = transfer->endless ? MHD_SIZE_UNKNOWN : size - transfer->offset;
    // release() hands the Transfer to libmicrohttpd, which calls free_transfer when the response
    // ends. `read` is asked for up to 65536 bytes per call.
    MHD_Response* r = MHD_create_response_from_callback(length, 65536, &MirrorAccess::read, transfer.release(),
                                                        &MirrorAccess::free_transfer);
    MHD_add_response_header(r, "ETag", etag.c_str());
    MHD_add_response_header(r, "Last-Modified", last_modified.c_str());
    MHD_add_response_header(r, "Accept-Ranges", "bytes");
    MHD_add_response_header(r, "Content-Type", "application/octet-stream");
    if (!content_range.empty()) MHD_add_response_header(r, "Content-Range", content_range.c_str());
    MHD_Result rc = MHD_queue_response(connection, status, r);
    MHD_destroy_response(r);
    return rc;
  }
};

TestCertificate make_test_certificate(const std::string& dir) {
  TestCertificate made;
  const std::string key = dir + "/mirror-key.pem", cert = dir + "/mirror-cert.pem";
  auto r = util::run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
  if (!r || !r->succeeded()) return made;
  made.key_pem = read_file(key);
  made.cert_pem = read_file(cert);
  made.cert_file = cert;
  return made;
}

Mirror::Mirror() : Mirror(TestCertificate{}) {}

// TLS is on exactly when the certificate has a PEM. The daemon is given c_str pointers into the
// `certificate_` member.
Mirror::Mirror(const TestCertificate& tls) : tls_(!tls.cert_pem.empty()), certificate_(tls) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A thread per connection means the sleeps of a throttled transfer, or an endless one, stall
  // only their own connection.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | (tls_ ? MHD_USE_TLS : 0);
  if (tls_) {
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &MirrorAccess::answer, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_HTTPS_MEM_KEY, certificate_.key_pem.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
                               certificate_.cert_pem.c_str(), MHD_OPTION_END);
  } else {
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &MirrorAccess::answer, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_END);
  }
  if (daemon_ == nullptr) throw std::runtime_error("the mirror could not listen");
  // Port 0 in `address` lets the kernel choose, and the daemon info reports the chosen port.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : 0;
}

Mirror::~Mirror() {
  // The daemon's threads use this mirror's fields, so it is stopped here, before those members are
  // destroyed.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

std::string Mirror::url() const {
  // The URL ends in /data/, so callers append the file name.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/data/";
}

void Mirror::put(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Each put bumps the counter, so the ETag changes even when the same name is put again with the
  // same size. For example, the third put of 5 bytes gives "v3-5". Last-Modified encodes the
  // counter as a time of day, so version 61 gives 00:01:01.
  unsigned version = ++versions_;
  // Indexing keeps the cut, throttle, endless and redirect settings already made for this name.
  // Only the bytes and validators are replaced, so faults can be set before put.
  File& f = files_[name];
  f.etag = "\"v" + std::to_string(version) + "-" + std::to_string(bytes.size()) + "\"";
  char date[64];
  std::snprintf(date, sizeof date, "Wed, 01 Jul 2026 %02u:%02u:%02u GMT", version / 3600 % 24, version / 60 % 60,
                version % 60);
  f.last_modified = date;
  f.bytes = std::move(bytes);
}

void Mirror::put_folder(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Only regular files directly in `dir` are served, each under its file name.
    if (entry.is_regular_file()) put(entry.path().filename().string(), read_file(entry.path()));
  }
}

void Mirror::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  files_.erase(name);
}

void Mirror::clear() {
  // The request log, the `sent_` counts and the version counter survive a clear, so ETags keep
  // changing after it.
  std::lock_guard lock(mutex_);
  files_.clear();
  everything_.reset();
  down_ = down_after_cut_ = false;
}

void Mirror::cut_after(const std::string& name, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // The cut counts body bytes of the next GET only.
  files_[name].cut = bytes;
}

void Mirror::throttle(const std::string& name, std::chrono::milliseconds pause, std::size_t chunk) {
  std::lock_guard lock(mutex_);
  files_[name].pause = pause;
  files_[name].chunk = chunk;
}

void Mirror::endless(const std::string& name) {
  std::lock_guard lock(mutex_);
  files_[name].endless = true;
}

void Mirror::redirect(const std::string& name, const std::string& location) {
  std::lock_guard lock(mutex_);
  files_[name].location = location;
}

void Mirror::set_down(bool down) {
  std::lock_guard lock(mutex_);
  down_ = down;
}

void Mirror::down_after_cut() {
  std::lock_guard lock(mutex_);
  down_after_cut_ = true;
}

void Mirror::answer_everything(std::string page) {
  std::lock_guard lock(mutex_);
  // While set, every request that is not refused as down gets this page with 200 text/html, ahead
  // of redirects and files.
  everything_ = std::move(page);
}

std::vector<MirrorRequest> Mirror::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::uint64_t Mirror::sent(const std::string& name) const {
  // This is the sum over all requests of the body bytes `read` sent for the name, filler included.
  // An unknown name gives 0.
  std::lock_guard lock(mutex_);
  auto it = sent_.find(name);
  return it == sent_.end() ? 0 : it->second;
}

}  // namespace derevu::testing
