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

}  // namespace derevu::http
