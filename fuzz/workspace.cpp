// The workspace tool's answer as the tab bridge takes it: parsed, walked for panels, a panel
// chosen; and the proxy URL template the app URL is built from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/tab.hpp"
#include "util/json.hpp"

using namespace derevu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)app::tab::app_url_for(std::string(text), 8892);
  auto workspace = util::parse_json(text);
  if (!workspace) return 0;
  auto panels = app::tab::walk_layout(*workspace);
  auto panel = app::tab::choose_panel(*workspace, panels);
  if (panel) (void)app::tab::add_tab_arguments(*panel, "JLCPCB Search", "data:", app::tab::initial_state(*panel));
  return 0;
}
