// The pure parts of the HTTP module: addresses as messages and URLs show them, the JSON reply forms,
// and how a request's headers and query are read.
#include <gtest/gtest.h>

#include "http/replies.hpp"
#include "http/server.hpp"

namespace derevu::http {
namespace {

// IPv6 literals, the unspecified "::" and one with a zone suffix are wrapped in brackets. IPv4
// addresses and names are left alone. listen_address then appends ":port" with the number as is,
// so an empty host gives ":1".
TEST(ListenAddress, BracketsOnlyIpv6Literals) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* bracketed;
    const char* address;
  } cases[] = {
      {"127.0.0.1", 8892, "127.0.0.1", "127.0.0.1:8892"},
      {"::1", 8774, "[::1]", "[::1]:8774"},
      {"::", 0, "[::]", "[::]:0"},
      {"fe80::1%eth0", 80, "[fe80::1%eth0]", "[fe80::1%eth0]:80"},
      {"localhost", 65535, "localhost", "localhost:65535"},
      {"", 1, "", ":1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(bracketed_host(c.host), c.bracketed);
    EXPECT_EQ(listen_address(c.host, c.port), c.address);
  }
}

// Collects every value under exactly that name, so a header sent twice shows up as a vector of two
// and the equality checks below fail.
std::vector<std::string> header_values(const Response& reply, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [k, v] : reply.headers) {
    if (k == name) values.push_back(v);
  }
  return values;
}

TEST(Replies, JsonAndErrorForms) {
  // Members are written compactly in sorted order ("b","a" becomes "a","b"), and the non-ASCII µ
  // stays raw. Both reply forms carry a JSON content type, and the success form also carries
  // no-cache.
  const Response ok = json_reply(201, util::Json{{"b", 1}, {"a", "\u00b5"}});
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, "{\"a\":\"\u00b5\",\"b\":1}");
  EXPECT_EQ(header_values(ok, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header_values(ok, "Cache-Control"), std::vector<std::string>{"no-cache"});

  const Response error = error_reply(404, "no part C1 in the catalogue");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.body, R"({"error":"no part C1 in the catalogue"})");
  EXPECT_EQ(header_values(error, "Content-Type"), std::vector<std::string>{"application/json"});
}

TEST(Replies, BodyTooLargeNamesTheLimit) {
  // A limit of 1024*1024 is shown as "1 MiB", while 1000 stays in bytes. The status is 413 either
  // way.
  const Response mib = body_too_large_reply(1024 * 1024);
  EXPECT_EQ(mib.status, 413);
  EXPECT_EQ(mib.body, R"x({"error":"request body too large (at most 1 MiB)"})x");
  EXPECT_EQ(body_too_large_reply(1000).body, R"x({"error":"request body too large (at most 1000 bytes)"})x");
}

TEST(Peer, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.3.4", true},      {"::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", false}, {"10.0.0.1", false},
      {"192.168.1.7", false},     {"0.0.0.0", false},         {"::", false},
      {"fe80::1", false},         {"localhost", false},       {"", false},
      {"[::1]", false},           {"127.0.0.1:80", false},    {"128.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_loopback_address(c.address), c.loopback);
  }
}

// Header lookup ignores case and returns the first match. In the query, "+" becomes a space, and
// percent decoding applies to names as well as values (n%61me is name). A key without "=" reads as
// "", and the empty segment between "&&" is skipped, which leaves five pairs. query_param returns
// the first "keyword".
TEST(Request, HeadersIgnoreCaseAndQueriesDecodePlusAsSpace) {
  Request request;
  request.headers = {{"Sec-Fetch-Site", "none"}, {"sec-fetch-site", "cross-site"}};
  request.query = "keyword=10k+0603&limit=5&&flag&keyword=second&n%61me=%C2%B5F";
  EXPECT_EQ(request.header("SEC-FETCH-SITE"), "none");  // the first of that name
  EXPECT_EQ(request.header("Origin"), std::nullopt);
  EXPECT_EQ(request.query_param("keyword"), "10k 0603");
  EXPECT_EQ(request.query_param("flag"), "");
  EXPECT_EQ(request.query_param("name"),
            "\xc2\xb5"
            "F");
  EXPECT_EQ(request.query_param("missing"), std::nullopt);
  EXPECT_EQ(request.query_params().size(), 5u);
}

}  // namespace
}  // namespace derevu::http
