#pragma once
// libcurl's process-wide set-up, done once for every part of this module that makes requests.

namespace derevu::backend {

/// Runs curl_global_init once per process, on the first call from any thread.
void init_curl_once();

}  // namespace derevu::backend
