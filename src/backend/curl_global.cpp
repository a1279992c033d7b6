/*
 * Runs libcurl's global set-up at most once per process, whichever thread asks first.
 */
#include "backend/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace derevu::backend {

void init_curl_once() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace derevu::backend
