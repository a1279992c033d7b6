#include "support/serve_process.hpp"

#include <regex>

namespace derevu::testing {

namespace {

std::vector<std::string> serve_arguments(std::vector<std::string> args) {
  std::vector<std::string> all = {"serve", "--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

ServeProcess::ServeProcess(std::vector<std::string> args, const Env& env)
    : process_(serve_arguments(std::move(args)), env) {
  ready_ = process_.wait_for_output("(Ctrl-C to stop)");
  std::smatch m;
  const std::string out = process_.out();
  if (std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) url_ = m.str(0);
}

}  // namespace derevu::testing
