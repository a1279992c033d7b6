// Downloads against a mirror on loopback: validators, a connection cut part-way (the rest asked
// for with a range request, not the whole file again), a file changed meanwhile, refusals, the
// caller's stop and the end of the retries.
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
  auto found = backend::look_up(mirror.url() + "cache.z01", quick, [] { return true; });
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->validators.size, content.size());
  EXPECT_FALSE(found->validators.etag.empty());
  EXPECT_FALSE(found->validators.last_modified.empty());
  auto missing = backend::look_up(mirror.url() + "cache.z02", quick, [] { return true; });
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->found);

  std::uint64_t last = 0;
  auto fetched = backend::download(mirror.url() + "cache.z01", out(), quick, [&](std::uint64_t done, std::uint64_t) {
    last = done;
    return true;
  });
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(fetched->outcome, Downloaded::Done);
  EXPECT_EQ(fetched->validators, found->validators);
  EXPECT_EQ(fetched->resumed, 0u);
  EXPECT_TRUE(read_file(out()) == content);
  EXPECT_EQ(last, content.size());
}

TEST_F(Download, ABrokenConnectionIsResumedNotRestarted) {
  const std::string content = bytes_of(500000, 2);
  mirror.put("cache.z01", content);
  mirror.cut_after("cache.z01", 200000);
  auto fetched = backend::download(mirror.url() + "cache.z01", out(), quick, {});
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(fetched->resumed, 1u);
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
  auto fetched = backend::download(mirror.url() + "cache.z01", out(), quick, [&](std::uint64_t done, std::uint64_t) {
    if (done >= 100000 && !changed) {
      mirror.put("cache.z01", after);
      changed = true;
    }
    return true;
  });
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_TRUE(read_file(out()) == after);
  EXPECT_EQ(fetched->validators.size, after.size());
}

TEST_F(Download, RefusalsStopsAndTheEndOfTheRetries) {
  mirror.put("cache.z01", bytes_of(200000, 5));
  {
    auto missing = backend::download(mirror.url() + "nothing", out(), quick, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "GET " + mirror.url() + "nothing: HTTP 404");
  }
  {
    mirror.throttle("cache.z01", std::chrono::milliseconds(20));
    auto stopped = backend::download(mirror.url() + "cache.z01", out(), quick,
                                     [](std::uint64_t done, std::uint64_t) { return done == 0; });
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(stopped->outcome, Downloaded::Stopped);
  }
  {
    const std::string nobody = "http://127.0.0.1:" + std::to_string(free_port()) + "/cache.z01";
    auto refused = backend::download(nobody, out(), quick, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("GET " + nobody + ": ")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with(" (after 3 attempts)")) << refused.error();
    auto head = backend::look_up(nobody, quick, [] { return true; });
    ASSERT_FALSE(head.has_value());
    EXPECT_TRUE(head.error().ends_with(" (after 3 attempts)")) << head.error();
  }
}

}  // namespace
}  // namespace derevu::testing
