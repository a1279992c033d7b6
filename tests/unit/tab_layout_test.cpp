// The tab bridge's pure parts: the app URL, the initial state, the icon URI, the layout walk and
// the panel choice.
#include <gtest/gtest.h>

#include "app/tab.hpp"

namespace derevu::app::tab {
namespace {

util::Json parse(std::string_view text) {
  auto parsed = util::parse_json(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : util::Json();
}

TEST(AppUrl, FollowsTheProxyTemplateOrTheListenAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> proxy;
    std::uint16_t port;
    std::string host;
    std::string expected;
  };
  const Case cases[] = {
      {"no proxy, default port", std::nullopt, 8892, "127.0.0.1", "http://127.0.0.1:8892/"},
      {"no proxy, port 0", std::nullopt, 0, "127.0.0.1", "http://127.0.0.1:0/"},
      {"template twice", "https://h/proxy/{{port}}/x/{{port}}", 8892, "127.0.0.1", "https://h/proxy/8892/x/8892"},
      {"no placeholder is kept unchanged", "https://h/fixed", 8892, "127.0.0.1", "https://h/fixed"},
      {"no slash is added", "https://h/p/{{port}}", 7, "127.0.0.1", "https://h/p/7"},
      {"empty value gives an empty URL", "", 8892, "127.0.0.1", ""},
      {"invalid UTF-8 falls back", std::string("https://h/\xff/{{port}}"), 8892, "127.0.0.1", "http://127.0.0.1:8892/"},
      {"non-ASCII kept", "https://h\xc3\xa9/{{port}}", 1, "127.0.0.1", "https://h\xc3\xa9/1"},
      {"wildcard IPv4 reached through loopback", std::nullopt, 8892, "0.0.0.0", "http://127.0.0.1:8892/"},
      {"wildcard IPv6 reached through loopback", std::nullopt, 8892, "::", "http://127.0.0.1:8892/"},
      {"IPv6 literal in brackets", std::nullopt, 8892, "::1", "http://[::1]:8892/"},
      {"other address as given", std::nullopt, 8892, "192.168.1.5", "http://192.168.1.5:8892/"},
      {"proxy wins over the host", "https://h/{{port}}/", 8892, "::1", "https://h/8892/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_url_for(c.proxy, c.port, c.host), c.expected);
  }
}

TEST(InitialState, IsCompactAndEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(initial_state("http://127.0.0.1:8892/"), R"({"url":"http://127.0.0.1:8892/"})");
  EXPECT_EQ(initial_state("https://h\xc3\xa9/a\"b\\c"), "{\"url\":\"https://h\xc3\xa9/a\\\"b\\\\c\"}");
  EXPECT_EQ(initial_state("a\nb\x01"), R"({"url":"a\nb\u0001"})");
}

TEST(IconDataUri, IsTheSvgDataUriOfTheBase64Bytes) {
  EXPECT_EQ(icon_data_uri("<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+");
  EXPECT_EQ(icon_data_uri(""), "data:image/svg+xml;base64,");
}

TEST(AddTabArguments, AreInTheToolsOrderEachValueOneArgument) {
  const std::vector<std::string> expected = {"durozo",
                                             "workspace",
                                             "add-tab",
                                             "--panel-id",
                                             "p 1",
                                             "--panel-type",
                                             "dizodi/a1b2c3d4-0031-4000-a000-000000000031",
                                             "--display-name",
                                             "My Tab; rm -rf",
                                             "--display-icon",
                                             "data:x",
                                             "--initial-state",
                                             R"({"url":"u"})"};
  EXPECT_EQ(add_tab_arguments("p 1", "My Tab; rm -rf", "data:x", R"({"url":"u"})"), expected);
}

struct LayoutCase {
  const char* name;
  const char* workspace;
  std::vector<PanelLeaf> panels;
  std::string chosen;  ///< the panel id, or the error text
};

TEST(LayoutWalk, FindsPanelsAndChoosesOne) {
  const LayoutCase cases[] = {
      {"free panel wins over the focused avoided one",
       R"({"focusedPanelId":"a","root":{"children":[
            {"type":"leaf","id":"a","tabs":[{"panelType":"dizodi/x-0030-4000-y"}]},
            {"type":"leaf","id":"b","tabs":[]}]}})",
       {{"a", true}, {"b", false}},
       "b"},
      {"all avoided: the focused one",
       R"({"focusedPanelId":"b","root":[
            {"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]},
            {"type":"leaf","id":"b","tabs":[{"panelType":"q-0030-4000"}]}]})",
       {{"a", true}, {"b", true}},
       "b"},
      {"all avoided, no focus: the first",
       R"([{"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]},
           {"type":"leaf","id":"b","tabs":[{"panelType":"eeee-4000"}]}])",
       {{"a", true}, {"b", true}},
       "a"},
      {"all avoided, focus not a string: the first",
       R"({"focusedPanelId":7,"p":{"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]}})",
       {{"a", true}},
       "a"},
      {"no panels, focused id used", R"({"focusedPanelId":"f","layout":{}})", {}, "f"},
      {"no panels, no focus", R"({"layout":{"type":"split"}})", {}, "no panels found in workspace"},
      {"no panels, focus a number", R"({"focusedPanelId":3})", {}, "no panels found in workspace"},
      {"root is not an object", R"("leaf")", {}, "no panels found in workspace"},
      {"empty object", "{}", {}, "no panels found in workspace"},
      {"type differs in case", R"({"x":{"type":"Leaf","id":"a","tabs":[]}})", {}, "no panels found in workspace"},
      {"id not a string", R"({"x":{"type":"leaf","id":5,"tabs":[]}})", {}, "no panels found in workspace"},
      {"members in byte order, not text order",
       R"({"b":{"type":"leaf","id":"under-b"},"a":{"type":"leaf","id":"under-a"}})",
       {{"under-a", false}, {"under-b", false}},
       "under-a"},
      {"upper case sorts before lower case",
       R"({"a":{"type":"leaf","id":"lower"},"B":{"type":"leaf","id":"upper"}})",
       {{"upper", false}, {"lower", false}},
       "upper"},
      {"panel before its descendants, nested in tabs too",
       R"({"type":"leaf","id":"outer","tabs":[{"panelType":"eeee-4000","content":{"type":"leaf","id":"inner"}}]})",
       {{"outer", true}, {"inner", false}},
       "inner"},
      {"a leaf without an id still has its members walked",
       R"({"type":"leaf","tabs":[{"x":{"type":"leaf","id":"deep"}}]})",
       {{"deep", false}},
       "deep"},
      {"the app's own tabs do not make a panel avoided",
       R"([{"type":"leaf","id":"a","tabs":[{"panelType":"dizodi/a1b2c3d4-0031-4000-a000-000000000031"}]}])",
       {{"a", false}},
       "a"},
      {"markers are case-sensitive",
       R"([{"type":"leaf","id":"a","tabs":[{"panelType":"EEEE-4000"}]}])",
       {{"a", false}},
       "a"},
      {"odd tab entries count as empty panel types",
       R"([{"type":"leaf","id":"a","tabs":[1,null,"eeee-4000",{"panelType":5},{}]}])",
       {{"a", false}},
       "a"},
      {"tabs not an array",
       R"([{"type":"leaf","id":"a","tabs":{"panelType":"eeee-4000"}}])",
       {
           {"a", false},
       },
       "a"},
      {"one avoided tab among others is enough",
       R"([{"type":"leaf","id":"a","tabs":[{"panelType":"ok"},{"panelType":"zeeee-4000z"}]},
           {"type":"leaf","id":"b"}])",
       {{"a", true}, {"b", false}},
       "b"},
      {"arrays in order, depth first",
       R"([[{"type":"leaf","id":"1"},[{"type":"leaf","id":"2"}]],{"type":"leaf","id":"3"}])",
       {{"1", false}, {"2", false}, {"3", false}},
       "1"},
      {"duplicate ids are kept",
       R"([{"type":"leaf","id":"a"},{"type":"leaf","id":"a"}])",
       {{"a", false}, {"a", false}},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Json workspace = parse(c.workspace);
    const auto panels = walk_layout(workspace);
    EXPECT_EQ(panels, c.panels);
    auto chosen = choose_panel(workspace, panels);
    EXPECT_EQ(chosen ? *chosen : chosen.error(), c.chosen);
  }
}

TEST(LayoutWalk, FindsAPanelAsDeepAsTheReaderGoes) {
  auto nested = [](std::size_t arrays) {
    return std::string(arrays, '[') + R"({"type":"leaf","id":"bottom"})" + std::string(arrays, ']');
  };
  auto parsed = util::parse_json(nested(util::max_json_depth - 1));
  ASSERT_TRUE(parsed);
  const auto panels = walk_layout(*parsed);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels.front().id, "bottom");
  // A workspace description nested deeper is refused by the reader (see JsonDepth.*), never walked.
  EXPECT_FALSE(util::parse_json(nested(100000)));
}

}  // namespace
}  // namespace derevu::app::tab
