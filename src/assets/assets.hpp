#pragma once
// Documents compiled into the program as they are (generated at build time from the repository files).
#include <string_view>

namespace derevu::assets {
/// The web page served by `derevu app` (src/app/page.html with the build's font host), UTF-8 HTML.
std::string_view page_html();
/// The page and tab icon (src/app/favicon.svg).
std::string_view favicon_svg();
/// The page's heading faces, Familjen Grotesk 500 and 600, latin subset, WOFF2 (src/app/fonts).
std::string_view familjen_grotesk_500();
std::string_view familjen_grotesk_600();
/// The usage skill document written by `derevu install` (skills/SKILL.md).
std::string_view usage_skill();
/// The build skill document written by `derevu install` (skills/BUILD-SKILL.md).
std::string_view build_skill();
/// The sample catalogue served by `derevu serve` when no catalogue was imported (CSV parts list).
std::string_view sample_catalogue();
}  // namespace derevu::assets
