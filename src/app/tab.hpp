#pragma once
// The workspace tab bridge: shows the app's page as a tab of the Durozo workspace by running the
// workspace tool `dizodi-cli` (found through PATH, no shell), and removes the tab again at shutdown.
// It prints nothing; the app server turns its results into status lines.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace derevu::app::tab {

/// The panel type of the app's tab: the workspace shows the initial state's `url` in a web view.
inline constexpr std::string_view app_panel_type = "dizodi/a1b2c3d4-0031-4000-a000-000000000031";
/// A panel already holding a tab whose panel type contains one of these is avoided.
inline constexpr std::array<std::string_view, 2> avoided_markers = {"eeee-4000", "0030-4000"};
/// How long one run of the workspace tool may take, its exit included, before it is killed with all
/// it started and counted as failed.
inline constexpr std::chrono::milliseconds tool_deadline{30000};
/// How much the workspace tool may write to either output before it is killed and counted as failed.
inline constexpr std::size_t tool_output_limit = 16u << 20;

/// One candidate panel of the workspace layout.
struct PanelLeaf {
  std::string id;
  bool avoid = false;  ///< it already holds a tab whose panel type carries an avoided marker
  bool operator==(const PanelLeaf&) const = default;
};

/// The URL under which the workspace reaches the server. `proxy_uri` is the value of
/// VSCODE_PROXY_URI (nothing when unset): when present and valid UTF-8 it is returned with every
/// "{{port}}" replaced by the decimal port and nothing else changed (empty stays empty). Otherwise
/// "http://{host}:{port}/", where `host` is the listen address: 127.0.0.1 for the loopback and the
/// wildcard addresses, an IPv6 literal in brackets, any other address or name as given.
std::string app_url_for(const std::optional<std::string>& proxy_uri, std::uint16_t port,
                        std::string_view listen_host = "127.0.0.1");

/// `app_url_for` with VSCODE_PROXY_URI read from the environment.
std::string app_url(std::uint16_t port, std::string_view listen_host = "127.0.0.1");

/// "data:image/svg+xml;base64," followed by the Base64 of the icon bytes.
std::string icon_data_uri(std::string_view icon);

/// The initial state handed to the new tab: {"url":...} written compact, "/" and non-ASCII unescaped.
std::string initial_state(std::string_view url);

/// The layout walk: depth first from the root, each node before its descendants, array elements in
/// order and object members in ascending byte order of their names. Every object whose `type` is
/// the string "leaf" and whose `id` is a string yields a PanelLeaf, wherever it sits (inside other
/// panels and their tabs too). Its `avoid` is true when its `tabs` is an array with an element whose
/// string `panelType` contains an avoided marker (case-sensitive).
std::vector<PanelLeaf> walk_layout(const util::Json& workspace);

/// Chooses the panel for the new tab, first rule that applies: the first panel not avoided; the
/// top-level string `focusedPanelId`; the first panel. Fails with "no panels found in workspace".
std::expected<std::string, std::string> choose_panel(const util::Json& workspace, const std::vector<PanelLeaf>& panels);

/// The arguments after the program name for adding the tab.
std::vector<std::string> add_tab_arguments(std::string_view panel_id, std::string_view display_name,
                                           std::string_view icon_uri, std::string_view state_json);

/// Reads the layout, chooses a panel and adds the tab showing `url`, named `display_name`, with
/// `icon` (SVG bytes) as its icon. Each run of the tool is bounded by `deadline`. Error texts:
/// "dizodi-cli workspace get: {cause}", "dizodi-cli workspace get failed: {stderr}",
/// "parse workspace JSON: {cause}", "no panels found in workspace", "dizodi-cli add-tab: {cause}",
/// "dizodi-cli add-tab failed: {stderr}" (stderr decoded lossily, not trimmed; cause "timed out"
/// when the deadline passed, "more than 16 MiB of output" past the output limit).
std::expected<void, std::string> open_tab(std::string_view display_name, std::string_view url, std::string_view icon,
                                          std::chrono::milliseconds deadline = tool_deadline);

/// Asks the workspace to remove the tab named `display_name` and waits for it (at most `deadline`).
/// Any failure is silent.
void remove_tab(std::string_view display_name, std::chrono::milliseconds deadline = tool_deadline);

}  // namespace derevu::app::tab
