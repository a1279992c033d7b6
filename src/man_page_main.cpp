// A build-time tool, not installed: writes the manual page derevu(1), generated from the command
// tree, to standard output (cmake/install.cmake runs it). A tool rather than a hidden command keeps
// the program's own command line to what users call.
#include <cstdio>

#include "install/man_page.hpp"
#include "tree/command_tree.hpp"

int main() {
  const std::string page = derevu::install::man_page(derevu::tree::program_desc());
  const bool written = std::fwrite(page.data(), 1, page.size(), stdout) == page.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
