/*
 * Talks to the backend over HTTP through libcurl. resolve_backend, post_action and get_health each
 * build a URL and hand it to exchange. exchange makes one blocking request on a new easy handle
 * under its own deadline, collects the body through on_body under max_answer_bytes, and returns
 * either that body or libcurl's reason. The callers parse the body as JSON and prefix any failure
 * with the texts their Wording selects.
 */
#include "backend/client.hpp"

#include <curl/curl.h>

#include "backend/curl_global.hpp"
#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::backend {

std::string action_url(std::string_view base) {
  std::string url(base);
  if (!url.ends_with('/')) url.push_back('/');
  return url;
}

std::string health_url(std::string_view base) { return action_url(base) + "health"; }

std::string unreachable_text() {
  return std::string("JLCPCB backend unreachable. Point --api / JLCPCB_API at the service URL (e.g. ") +
         std::string(hosted_example) + "), or start a local backend with `derevu serve`.";
}

std::string_view redirect_protocols(std::string_view url) {
  const bool secure = url.size() >= 8 && util::iequals(url.substr(0, 8), "https://");
  return secure ? "https" : "http,https";
}

std::string answer_too_large_text() {
  return "the answer is larger than " + std::to_string(max_answer_bytes / (1024 * 1024)) + " MiB";
}

std::optional<std::string> answer_error(const util::Json& answer) {
  // {"error":"bad part"} gives "bad part"; {"error":3}, an array answer or an object without
  // `error` gives nothing.
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("error");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

enum class Method { Get, Post };

// What an exchange does with the answer's body: keeps it, or stops at the status line (the probe).
enum class Body { Keep, Discard };

// Overall deadlines of each kind of exchange, in milliseconds.
constexpr long probe_deadline_ms = 2000;
constexpr long health_deadline_ms = 10000;
constexpr long action_deadline_ms = 30000;

struct Exchange {
  bool answered = false;  // an HTTP status line arrived
  std::string body;
};

struct Transfer {
  std::string body;
  bool discard_body = false;
  bool too_large = false;  // the decoded answer passed max_answer_bytes
};

// Returning fewer bytes than were handed in makes libcurl stop with a write error, which is how
// both the probe and the size cap end a transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->discard_body) return 0;  // the probe needs only the status line: stop here
  // Counted after decoding, so a small compressed answer that unpacks without end stops here too.
  if (size * count > max_answer_bytes - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

// One HTTP exchange with the client's fixed behaviour. Returns the answer (any status) or curl's
// one-line description of why none arrived.
std::expected<Exchange, std::string> exchange(Method method, const std::string& url, const std::string* body,
                                              long deadline_ms, Body answer_body) {
  const bool discard_body = answer_body == Body::Discard;
  init_curl_once();

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("could not start the HTTP client");
  // Zeroed, so an empty first byte after the transfer means libcurl left no message.
  char error[CURL_ERROR_SIZE] = {0};
  Transfer transfer{{}, discard_body};
  curl_slist* headers = nullptr;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, std::string(redirect_protocols(url)).c_str());
  // An empty string asks for every encoding libcurl supports and has it decoded, so on_body and
  // the cap see decoded bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never take a proxy from the environment
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "derevu/" DEREVU_VERSION);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (method == Method::Post) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty "Expect:" header stops libcurl adding Expect: 100-continue, so the body goes out
    // without waiting for a go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // The bytes are read in place during the transfer, so `body` must live until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Stays 0 when no status line arrived, which lets the probe tell a failed connection from an
  // answer it cut short.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // A probe's on_body stops the transfer at the first body byte, so libcurl reports a write error,
  // yet a nonzero status still counts as an answer. A local health path answering 404 with a body
  // therefore selects the local backend.
  if (rc == CURLE_OK || (discard_body && status > 0)) return Exchange{true, std::move(transfer.body)};
  // Checked before the generic text, since the write error libcurl reports for the cap would hide
  // the cause.
  if (transfer.too_large) return std::unexpected(answer_too_large_text());
  std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
  return std::unexpected(why);
}

struct Texts {
  std::string_view post_failed, post_parse, get_failed, get_parse;
};

Texts texts(Wording wording) {
  if (wording == Wording::CommandLine) {
    return {"JLCPCB backend POST failed: ", "JLCPCB backend JSON parse failed: ", "JLCPCB backend GET /health failed: ",
            "JLCPCB backend /health JSON parse failed: "};
  }
  return {
      "backend POST failed: ", "backend JSON parse failed: ", "backend GET failed: ", "backend JSON parse failed: "};
}

}  // namespace

std::expected<std::string, std::string> resolve_backend(const std::optional<std::string>& api) {
  // An empty `api` counts as not given, so the local default is probed.
  if (api && !api->empty()) return *api;
  if (exchange(Method::Get, health_url(local_backend), nullptr, probe_deadline_ms, Body::Discard)) {
    return std::string(local_backend);
  }
  // The warning is printed here, before the caller gets the unreachable text.
  status::print_warn("No backend at " + std::string(local_backend) + " and no --api / JLCPCB_API set.");
  return std::unexpected(unreachable_text());
}

std::expected<util::Json, std::string> post_action(std::string_view base, const util::Json& body, Wording wording) {
  const Texts t = texts(wording);
  const std::string payload = util::compact_json(body);
  auto answer = exchange(Method::Post, action_url(base), &payload, action_deadline_ms, Body::Keep);
  if (!answer) return std::unexpected(std::string(t.post_failed) + answer.error());
  // The body is parsed whatever the status, so an error status with a JSON body comes back as an
  // answer for answer_error to inspect.
  auto parsed = util::parse_json(answer->body);
  if (!parsed) return std::unexpected(std::string(t.post_parse) + parsed.error());
  return std::move(*parsed);
}

std::expected<util::Json, std::string> get_health(std::string_view base, Wording wording) {
  const Texts t = texts(wording);
  auto answer = exchange(Method::Get, health_url(base), nullptr, health_deadline_ms, Body::Keep);
  if (!answer) return std::unexpected(std::string(t.get_failed) + answer.error());
  auto parsed = util::parse_json(answer->body);
  if (!parsed) return std::unexpected(std::string(t.get_parse) + parsed.error());
  return std::move(*parsed);
}

}  // namespace derevu::backend
