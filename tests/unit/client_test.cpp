/*
 * Checks the pure helpers of the backend client: how URLs are built from a base, which answers
 * count as errors, which redirect schemes are allowed, and the texts shown when the backend cannot
 * be reached or answers with too much. Each case table is run with SCOPED_TRACE, so a failure
 * names the input that broke.
 */
#include "backend/client.hpp"

#include <gtest/gtest.h>

namespace derevu::backend {
namespace {

TEST(BackendUrls, SlashRules) {
  struct Case {
    std::string base, action, health;
  } cases[] = {
      {"http://127.0.0.1:9000/x", "http://127.0.0.1:9000/x/", "http://127.0.0.1:9000/x/health"},
      {"http://127.0.0.1:9000/x/", "http://127.0.0.1:9000/x/", "http://127.0.0.1:9000/x/health"},
      {"http://127.0.0.1:8774", "http://127.0.0.1:8774/", "http://127.0.0.1:8774/health"},
      {"https://h.example//", "https://h.example//", "https://h.example//health"},
      {"", "/", "/health"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(action_url(c.base), c.action);
    EXPECT_EQ(health_url(c.base), c.health);
  }
}

// Only a top-level object whose "error" member is a string yields a message, and an empty string
// still counts as an error. Null, false, numbers, arrays, objects, a missing member, an array
// holding such an object and a bare string all give nullopt.
TEST(AnswerError, OnlyStringErrorMembers) {
  struct Case {
    const char* answer;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"error":"boom"})", "boom"},          {R"({"error":""})", ""},
      {R"({"error":null})", std::nullopt},      {R"({"error":false})", std::nullopt},
      {R"({"error":5})", std::nullopt},         {R"({"error":["x"]})", std::nullopt},
      {R"({"error":{"m":"x"}})", std::nullopt}, {R"({"components":[]})", std::nullopt},
      {R"([{"error":"x"}])", std::nullopt},     {R"("error")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(answer_error(util::Json::parse(c.answer)), c.error);
  }
}

TEST(Redirects, NeverFromHttpsToHttp) {
  EXPECT_EQ(redirect_protocols("https://api.example/"), "https");
  EXPECT_EQ(redirect_protocols("HTTPS://api.example/"), "https");
  EXPECT_EQ(redirect_protocols("http://127.0.0.1:8774/"), "http,https");
  EXPECT_EQ(redirect_protocols("/"), "http,https");
  EXPECT_EQ(answer_too_large_text(), "the answer is larger than 64 MiB");
}

// The text must start with the fixed advice about --api and the environment variable, contain
// hosted_example verbatim, and name "derevu serve" as the local alternative.
TEST(Unreachable, NamesHostedExampleAndLocalBackend) {
  const std::string text = unreachable_text();
  EXPECT_TRUE(
      text.starts_with("JLCPCB backend unreachable. Point --api / JLCPCB_API at the service URL (e.g. https://"));
  EXPECT_NE(text.find(hosted_example), std::string::npos);
  EXPECT_NE(text.find("derevu serve"), std::string::npos);
}

}  // namespace
}  // namespace derevu::backend
