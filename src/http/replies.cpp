/*
 * Builds the JSON HTTP replies: error_reply and body_too_large_reply both end in json_reply, which
 * sets the status, the two headers and the compact body.
 */
#include "http/replies.hpp"

#include <string>

namespace derevu::http {

Response json_reply(int status, const util::Json& value) {
  Response reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}};
  reply.body = util::compact_json(value);
  return reply;
}

Response error_reply(int status, std::string_view message) {
  return json_reply(status, util::Json{{"error", std::string(message)}});
}

Response body_too_large_reply(std::size_t max_body) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  // For 1048576 this gives "1 MiB", and for 1500000 "1500000 bytes"; zero is kept out of the MiB
  // form, so it reads "0 bytes".
  const std::string size = max_body > 0 && max_body % mebibyte == 0 ? std::to_string(max_body / mebibyte) + " MiB"
                                                                    : std::to_string(max_body) + " bytes";
  return error_reply(413, "request body too large (at most " + size + ")");
}

}  // namespace derevu::http
