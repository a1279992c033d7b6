#pragma once
// `derevu serve` started in the background for end-to-end tests, on a port the system picks; its
// address is read from the start-up line.
#include <string>
#include <vector>

#include "support/app_process.hpp"

namespace derevu::testing {

class ServeProcess {
 public:
  /// Starts `derevu serve --port 0` followed by `args` and waits until it serves.
  explicit ServeProcess(std::vector<std::string> args = {}, const Env& env = {});
  /// Whether it started and printed its address.
  bool ready() const { return ready_ && !url_.empty(); }
  /// Base URL such as "http://127.0.0.1:40123".
  const std::string& url() const { return url_; }
  AppProcess& process() { return process_; }

 private:
  AppProcess process_;
  bool ready_ = false;
  std::string url_;
};

}  // namespace derevu::testing
