// Downloads against a mirror on loopback: validators, a connection cut part-way (the rest asked
// for with a range request, not the whole file again), a file changed meanwhile, refusals, the
// caller's stop and the end of the retries; and servers that mean harm or have lost their way: one
// that sends more than it announced, one that trickles a byte at a time, an https one that
// redirects to http, one that needs a login.
#include "backend/download.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/mirror.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

using backend::Downloaded;
using backend::RetryPolicy;

const RetryPolicy quick{3, std::chrono::milliseconds(10)};

backend::RemoteUrl at(const std::string& url) { return {url, {}}; }

// What a look announced of a file not begun yet.
backend::BeforeDownload announced(std::optional<std::uint64_t> size) {
  backend::BeforeDownload before;
  before.size = size;
  return before;
}

// A progress that lets the work go on and keeps the last figures and the pauses' words.
struct Watched {
  std::uint64_t last = 0;
  std::vector<std::string> pauses;
  backend::DownloadProgress progress() {
    return [this](const backend::DownloadStatus& s) {
      last = s.done;
      if (!s.failed.empty()) {
        std::string said = s.failed + ", retrying " + std::to_string(s.next_attempt) + "/" + std::to_string(s.attempts);
        if (pauses.empty() || pauses.back() != said) pauses.push_back(said);
      }
      return true;
    };
  }
};

std::string bytes_of(std::size_t n, char salt) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + salt) % 251);
  return s;
}

class Download : public ::testing::Test {
 protected:
  std::string out() const { return (dir.path() / "file").string(); }
  Mirror mirror;
  TempDir dir;
};

TEST_F(Download, LooksUpAndFetchesWithTheSameValidators) {
  const std::string content = bytes_of(300000, 1);
  mirror.put("cache.z01", content);
  auto found = backend::look_up(at(mirror.url() + "cache.z01"), quick, {});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->validators.size, content.size());
  EXPECT_FALSE(found->validators.etag.empty());
  EXPECT_FALSE(found->validators.last_modified.empty());
  auto missing = backend::look_up(at(mirror.url() + "cache.z02"), quick, {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->found);

  Watched watched;
  auto fetched = backend::download(at(mirror.url() + "cache.z01"), out(), quick, announced(found->validators.size),
                                   watched.progress());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->outcome, Downloaded::Done);
  EXPECT_EQ(fetched->validators, found->validators);
  EXPECT_EQ(fetched->resumed, 0u);
  EXPECT_TRUE(read_file(out()) == content);
  EXPECT_EQ(watched.last, content.size());
}

TEST_F(Download, ABrokenConnectionIsResumedNotRestarted) {
  const std::string content = bytes_of(500000, 2);
  mirror.put("cache.z01", content);
  mirror.cut_after("cache.z01", 200000);
  Watched watched;
  auto fetched =
      backend::download(at(mirror.url() + "cache.z01"), out(), quick, announced(content.size()), watched.progress());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->resumed, 1u);
  // The pause said why and which attempt comes: the cut one brought bytes, so it was the first of a row.
  EXPECT_EQ(watched.pauses, std::vector<std::string>{"connection lost, retrying 2/3"});
  EXPECT_TRUE(read_file(out()) == content);
  auto requests = mirror.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].range, "bytes=200000-");
  EXPECT_FALSE(requests[1].if_range.empty());
  // Only the missing part was sent again.
  EXPECT_EQ(mirror.sent("cache.z01"), content.size());
}

TEST_F(Download, AFileChangedMeanwhileComesWhole) {
  const std::string before = bytes_of(400000, 3), after = bytes_of(450000, 4);
  mirror.put("cache.z01", before);
  mirror.cut_after("cache.z01", 100000);
  bool changed = false;
  auto fetched = backend::download(at(mirror.url() + "cache.z01"), out(), quick, {}, [&](const auto& s) {
    if (s.done >= 100000 && !changed) {
      mirror.put("cache.z01", after);
      changed = true;
    }
    return true;
  });
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_TRUE(read_file(out()) == after);
  EXPECT_EQ(fetched->validators.size, after.size());
}

TEST_F(Download, RefusalsStopsAndTheEndOfTheRetries) {
  mirror.put("cache.z01", bytes_of(200000, 5));
  {
    auto missing = backend::download(at(mirror.url() + "nothing"), out(), quick, {}, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "GET " + mirror.url() + "nothing: HTTP 404");
    EXPECT_FALSE(missing.error().resumable);
  }
  {
    mirror.throttle("cache.z01", std::chrono::milliseconds(20));
    auto stopped = backend::download(at(mirror.url() + "cache.z01"), out(), quick, {},
                                     [](const backend::DownloadStatus& s) { return s.done == 0; });
    ASSERT_TRUE(stopped.has_value()) << stopped.error().text;
    EXPECT_EQ(stopped->outcome, Downloaded::Stopped);
  }
  {
    const std::string nobody = "http://127.0.0.1:" + std::to_string(free_port()) + "/cache.z01";
    auto refused = backend::download(at(nobody), out(), quick, {}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text.starts_with("GET " + nobody + ": ")) << refused.error().text;
    EXPECT_TRUE(refused.error().text.ends_with(" (after 3 attempts)")) << refused.error().text;
    EXPECT_TRUE(refused.error().resumable);
    auto head = backend::look_up(at(nobody), quick, {});
    ASSERT_FALSE(head.has_value());
    EXPECT_TRUE(head.error().ends_with(" (after 3 attempts)")) << head.error();
    // The first contact with a server: a wrong port is not asked again.
    RetryPolicy first = quick;
    first.unreachable_is_final = true;
    auto wrong_port = backend::look_up(at(nobody), first, {});
    ASSERT_FALSE(wrong_port.has_value());
    EXPECT_TRUE(wrong_port.error().starts_with("HEAD " + nobody + ": ")) << wrong_port.error();
    EXPECT_EQ(wrong_port.error().find("attempts"), std::string::npos) << wrong_port.error();
  }
}

// A server that sends on and on is cut off at the size announced, whether the look announced it or
// the answer itself; a file that grows between the look and the download says so.
TEST_F(Download, NeverMoreThanAnnounced) {
  const std::string content = bytes_of(6873, 6);
  mirror.put("cache.zip", content);
  mirror.endless("cache.zip");
  auto capped = backend::download(at(mirror.url() + "cache.zip"), out(), quick, announced(6873), {});
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().text,
            "GET " + mirror.url() + "cache.zip: the answer is longer than the 6,873 bytes announced");
  EXPECT_FALSE(capped.error().resumable);
  EXPECT_LE(std::filesystem::file_size(out()), 6873u);

  mirror.put("cache.z01", bytes_of(9000, 7));
  auto grown = backend::download(at(mirror.url() + "cache.z01"), out(), quick, announced(6873), {});
  ASSERT_FALSE(grown.has_value());
  EXPECT_NE(grown.error().text.find("the file changed on the server meanwhile (6,873 bytes announced, now 9,000)"),
            std::string::npos)
      << grown.error().text;
}

// One byte at a time restarts no attempt count but cannot pass the rate a download needs.
TEST_F(Download, ATricklingServerIsGivenUp) {
  mirror.put("cache.z01", bytes_of(100000, 8));
  mirror.throttle("cache.z01", std::chrono::milliseconds(100), 1);
  RetryPolicy patient = quick;
  patient.rate_window = std::chrono::milliseconds(1500);
  patient.least_rate = 10000;
  auto given_up = backend::download(at(mirror.url() + "cache.z01"), out(), patient, announced(100000), {});
  ASSERT_FALSE(given_up.has_value());
  EXPECT_TRUE(given_up.error().text.starts_with("GET " + mirror.url() + "cache.z01: too slow: "))
      << given_up.error().text;
  EXPECT_NE(given_up.error().text.find("less than the 10.0 kB/s a download needs to finish"), std::string::npos)
      << given_up.error().text;
  EXPECT_TRUE(given_up.error().resumable);
}

// Bytes an earlier run fetched are gone on from when the server still has the same file.
TEST_F(Download, GoesOnFromAnEarlierRun) {
  const std::string content = bytes_of(300000, 9);
  mirror.put("cache.z01", content);
  auto found = backend::look_up(at(mirror.url() + "cache.z01"), quick, {});
  ASSERT_TRUE(found && found->found);
  write_file(out(), content.substr(0, 120000) + "stale tail past what is kept");
  auto fetched = backend::download(at(mirror.url() + "cache.z01"), out(), quick,
                                   {found->validators.size, 120000, found->validators}, {});
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_TRUE(read_file(out()) == content);
  ASSERT_EQ(mirror.requests().size(), 2u);
  EXPECT_EQ(mirror.requests()[1].range, "bytes=120000-");
  EXPECT_EQ(mirror.sent("cache.z01"), content.size() - 120000);
}

// A login is sent as given apart from the URL, or as ~/.netrc holds it for the host.
TEST_F(Download, ALoginFromTheCallerOrFromNetrc) {
  mirror.put("cache.z01", bytes_of(1000, 10));
  auto given = backend::look_up({mirror.url() + "cache.z01", "user:p%40ss"}, quick, {});
  ASSERT_TRUE(given.has_value()) << given.error();
  EXPECT_EQ(mirror.requests().back().authorization, "Basic dXNlcjpwQHNz");  // user:p@ss

  const std::string home = (dir.path() / "home").string();
  write_file(dir.path() / "home" / ".netrc", "machine 127.0.0.1 login reader password s3cret\n");
  const char* old_home = std::getenv("HOME");
  const std::string kept_home = old_home != nullptr ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  auto from_netrc = backend::look_up(at(mirror.url() + "cache.z01"), quick, {});
  if (old_home != nullptr) {
    setenv("HOME", kept_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_TRUE(from_netrc.has_value()) << from_netrc.error();
  EXPECT_EQ(mirror.requests().back().authorization, "Basic cmVhZGVyOnMzY3JldA==");  // reader:s3cret
}

// From an https source a redirect to http is refused: anyone on the way could swap the file.
TEST_F(Download, HttpsNeverFollowsARedirectToHttp) {
  const TestCertificate certificate = make_test_certificate(dir.path().string());
  if (certificate.cert_pem.empty()) GTEST_SKIP() << "openssl could not make a certificate";
  Mirror secure(certificate);
  mirror.put("cache.zip", bytes_of(1000, 11));
  secure.put("cache.zip", bytes_of(1000, 11));
  secure.put("moved.zip", "");
  secure.redirect("moved.zip", mirror.url() + "cache.zip");
  setenv(backend::ca_file_test_variable, certificate.cert_file.c_str(), 1);
  auto direct = backend::look_up(at(secure.url() + "cache.zip"), quick, {});
  auto refused = backend::look_up(at(secure.url() + "moved.zip"), quick, {});
  auto refused_get = backend::download(at(secure.url() + "moved.zip"), out(), quick, {}, {});
  unsetenv(backend::ca_file_test_variable);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_TRUE(direct->found);
  const std::string why =
      "refused the redirect to " + mirror.url() + "cache.zip (from an https source, only https is followed)";
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "HEAD " + secure.url() + "moved.zip: " + why);
  ASSERT_FALSE(refused_get.has_value());
  EXPECT_EQ(refused_get.error().text, "GET " + secure.url() + "moved.zip: " + why);
  EXPECT_TRUE(mirror.requests().empty()) << "the http mirror was asked";
}

}  // namespace
}  // namespace derevu::testing
