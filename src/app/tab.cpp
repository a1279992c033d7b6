/*
 * Shows the server's page as a workspace tab by running the workspace tool twice. open_tab reads
 * the layout with "workspace get", walks it for panel leaves, picks one by choose_panel's rules,
 * then runs "add-tab" with the icon as a data URI and the URL wrapped in a compact JSON state.
 * Every run goes through run_tool, which prepends the tool name and applies the deadline and
 * output limit, and through judge, which turns the outcome into an error text or nothing.
 * remove_tab makes one run at shutdown and ignores how it ends.
 */
#include "app/tab.hpp"

#include <cstdlib>

#include "http/server.hpp"
#include "util/base64.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace derevu::app::tab {

namespace {

constexpr std::string_view tool_name = "dizodi-cli";

// True only for an object tab whose panelType is a string containing some avoided marker; a
// missing or non-string panelType, or a non-object tab, counts as unmarked.
bool has_avoided_marker(const util::Json& tab) {
  if (!tab.is_object()) return false;
  auto type = tab.find("panelType");
  if (type == tab.end() || !type->is_string()) return false;
  const auto& text = type->get_ref<const std::string&>();
  for (auto marker : avoided_markers) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// A panel node found by the walk, or nothing.
std::optional<PanelLeaf> as_panel(const util::Json& node) {
  auto type = node.find("type");
  auto id = node.find("id");
  // A node counts as a panel only when `type` equals "leaf" and `id` is a string; a numeric id
  // yields nothing, and the walk still goes on into the node's children.
  if (type == node.end() || *type != "leaf" || id == node.end() || !id->is_string()) return std::nullopt;
  PanelLeaf leaf{id->get<std::string>(), false};
  if (auto tabs = node.find("tabs"); tabs != node.end() && tabs->is_array()) {
    // One marked tab is enough to avoid the whole panel; a missing or non-array `tabs` leaves
    // `avoid` false.
    for (const auto& tab : *tabs) leaf.avoid = leaf.avoid || has_avoided_marker(tab);
  }
  return leaf;
}

// How one run of the tool ended, as the bridge judges it: nothing on success, else the error text.
// `what` names the operation in the texts ("workspace get", "add-tab").
std::optional<std::string> judge(const std::expected<util::ProcessResult, std::string>& run, std::string_view what) {
  const std::string prefix = "dizodi-cli " + std::string(what);
  // The checks run in this order, and the first that applies gives the text: the tool could not be
  // run, it timed out, it wrote too much, it exited unsuccessfully.
  if (!run) return prefix + ": " + run.error();
  if (run->timed_out) return prefix + ": timed out";
  // tool_output_limit is 16 << 20 bytes, so shifting right by 20 gives 16 and the text reads "more
  // than 16 MiB of output".
  if (run->too_much_output) return prefix + ": more than " + std::to_string(tool_output_limit >> 20) + " MiB of output";
  if (!run->succeeded()) return prefix + " failed: " + util::utf8_lossy(run->err);
  return std::nullopt;
}

std::expected<util::ProcessResult, std::string> run_tool(std::vector<std::string> arguments,
                                                         std::chrono::milliseconds deadline) {
  arguments.insert(arguments.begin(), std::string(tool_name));
  util::ProcessOptions options;
  options.timeout = deadline;
  options.max_output = tool_output_limit;
  return util::run_process(arguments, options);
}

std::string url_host(std::string_view listen_host) {
  // An empty host and the wildcard addresses cannot be dialled as given, so the URL names the IPv4
  // loopback instead.
  if (listen_host.empty() || listen_host == "0.0.0.0" || listen_host == "::" || listen_host == "127.0.0.1") {
    return "127.0.0.1";
  }
  return http::bracketed_host(listen_host);
}

}  // namespace

std::string app_url_for(const std::optional<std::string>& proxy_uri, std::uint16_t port, std::string_view listen_host) {
  // A value ending in /proxy/{{port}}/ with port 8080 ends in /proxy/8080/. A value that is not
  // valid UTF-8 falls back to the direct URL.
  if (proxy_uri && util::is_valid_utf8(*proxy_uri))
    return util::replace_all(*proxy_uri, "{{port}}", std::to_string(port));
  return "http://" + url_host(listen_host) + ":" + std::to_string(port) + "/";
}

std::string app_url(std::uint16_t port, std::string_view listen_host) {
  const char* proxy = std::getenv("VSCODE_PROXY_URI");
  // An unset variable falls back to the listen address. A set but empty one is passed on and
  // yields an empty URL.
  return app_url_for(proxy != nullptr ? std::optional<std::string>(proxy) : std::nullopt, port, listen_host);
}

std::string icon_data_uri(std::string_view icon) { return "data:image/svg+xml;base64," + util::base64_encode(icon); }

std::string initial_state(std::string_view url) {
  return util::compact_json(util::Json::object({{"url", std::string(url)}}));
}

std::vector<PanelLeaf> walk_layout(const util::Json& workspace) {
  std::vector<PanelLeaf> panels;
  // An explicit stack keeps a deeply nested document from exhausting the call stack; children are
  // pushed in reverse so they come off in document order.
  std::vector<const util::Json*> todo{&workspace};
  // Each popped node is checked before its children are pushed, so parents precede descendants,
  // and scalars are simply dropped. For
  // {"a":{"type":"leaf","id":"p1"},"b":[{"type":"leaf","id":"p2"}]} the walk yields p1, then p2.
  while (!todo.empty()) {
    const util::Json* node = todo.back();
    todo.pop_back();
    if (node->is_object()) {
      if (auto leaf = as_panel(*node)) panels.push_back(std::move(*leaf));
    }
    if (node->is_object() || node->is_array()) {
      // Objects iterate in ascending byte order of the member names.
      for (auto it = node->crbegin(); it != node->crend(); ++it) todo.push_back(&*it);
    }
  }
  return panels;
}

std::expected<std::string, std::string> choose_panel(const util::Json& workspace,
                                                     const std::vector<PanelLeaf>& panels) {
  for (const auto& panel : panels) {
    if (!panel.avoid) return panel.id;
  }
  // Reached only when every panel is avoided or none was found. The focused id is returned as is,
  // without checking that it names a found panel.
  if (workspace.is_object()) {
    if (auto focused = workspace.find("focusedPanelId"); focused != workspace.end() && focused->is_string()) {
      return focused->get<std::string>();
    }
  }
  // With every panel avoided and no string focusedPanelId, the first panel is used despite its
  // marker.
  if (!panels.empty()) return panels.front().id;
  return std::unexpected(std::string("no panels found in workspace"));
}

std::vector<std::string> add_tab_arguments(std::string_view panel_id, std::string_view display_name,
                                           std::string_view icon_uri, std::string_view state_json) {
  // Each value is its own argument, so the JSON state and the data URI reach the tool whole,
  // spaces and quotes included.
  return {"durozo",
          "workspace",
          "add-tab",
          "--panel-id",
          std::string(panel_id),
          "--panel-type",
          std::string(app_panel_type),
          "--display-name",
          std::string(display_name),
          "--display-icon",
          std::string(icon_uri),
          "--initial-state",
          std::string(state_json)};
}

std::expected<void, std::string> open_tab(std::string_view display_name, std::string_view url, std::string_view icon,
                                          std::chrono::milliseconds deadline) {
  // Each run gets the full deadline, so open_tab as a whole may take up to twice `deadline`.
  auto got = run_tool({"durozo", "workspace", "get"}, deadline);
  if (auto failed = judge(got, "workspace get")) return std::unexpected(std::move(*failed));
  auto workspace = util::parse_json(got->out);
  if (!workspace) return std::unexpected("parse workspace JSON: " + workspace.error());
  auto panel = choose_panel(*workspace, walk_layout(*workspace));
  if (!panel) return std::unexpected(std::move(panel.error()));
  auto added = run_tool(add_tab_arguments(*panel, display_name, icon_data_uri(icon), initial_state(url)), deadline);
  if (auto failed = judge(added, "add-tab")) return std::unexpected(std::move(*failed));
  return {};
}

void remove_tab(std::string_view display_name, std::chrono::milliseconds deadline) {
  // The outcome is deliberately ignored: shutdown goes on whatever the workspace says.
  (void)run_tool({"durozo", "workspace", "remove-tab", "--name", std::string(display_name)}, deadline);
}

}  // namespace derevu::app::tab
