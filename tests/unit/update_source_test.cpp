#include <gtest/gtest.h>

#include "update/source.hpp"

namespace derevu::update {
namespace {

TEST(ParseSource, UrlsFoldersAndArchives) {
  using Kind = Source::Kind;
  struct Case {
    const char* from;
    bool is_folder;
    std::optional<Kind> kind;  // nothing: refused
    std::string base, archive_name, archive;
    std::string userinfo = {};
  } cases[] = {
      {"https://user:s3cret@example.org/data/", false, Kind::Remote, "https://example.org/data/", "cache.zip",
       "https://example.org/data/cache.zip", "user:s3cret"},
      {"http://a%40b:p@ss@127.0.0.1:9/data/cache.zip", false, Kind::Remote, "http://127.0.0.1:9/data/", "cache.zip",
       "http://127.0.0.1:9/data/cache.zip", "a%40b:p@ss"},
      {"https://example.org/data/", false, Kind::Remote, "https://example.org/data/", "cache.zip",
       "https://example.org/data/cache.zip"},
      {"http://127.0.0.1:9/data", false, Kind::Remote, "http://127.0.0.1:9/data/", "cache.zip",
       "http://127.0.0.1:9/data/cache.zip"},
      {"https://example.org/data/parts.ZIP", false, Kind::Remote, "https://example.org/data/", "parts.ZIP",
       "https://example.org/data/parts.ZIP"},
      {"/home/u/dump", true, Kind::Local, "/home/u/dump", "cache.zip", "/home/u/dump/cache.zip"},
      {"/home/u/dump/", true, Kind::Local, "/home/u/dump/", "cache.zip", "/home/u/dump/cache.zip"},
      {"/home/u/dump/cache.zip", false, Kind::Local, "/home/u/dump/", "cache.zip", "/home/u/dump/cache.zip"},
      {"cache.zip", false, Kind::Local, ".", "cache.zip", "./cache.zip"},
      {"/home/u/notes.txt", false, std::nullopt, "", "", ""},
      {"ftp://example.org/data/", false, std::nullopt, "", "", ""},
      {"", false, std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto source = parse_source(c.from, c.is_folder);
    if (!c.kind) {
      EXPECT_FALSE(source.has_value());
      continue;
    }
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->kind, *c.kind);
    EXPECT_EQ(source->base, c.base);
    EXPECT_EQ(source->archive_name, c.archive_name);
    EXPECT_EQ(source->archive(), c.archive);
    EXPECT_EQ(source->userinfo, c.userinfo);
    if (*c.kind == Kind::Remote) {
      EXPECT_EQ(source->remote("cache.z01").url, c.base + "cache.z01");
      EXPECT_EQ(source->remote("cache.z01").userinfo, c.userinfo);
    }
  }
  // A refusal never quotes a password.
  auto refused = parse_source("ftp://user:s3cret@example.org/", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().find("s3cret"), std::string::npos) << refused.error();
}

TEST(UpdateState, KeptAndReadBack) {
  UpdateState state{"https://example.org/data/cache.zip",
                    "2026-07-02T10:00:00Z",
                    {{"cache.z01", {52428800, "\"abc\"", "Wed, 01 Jul 2026 00:00:00 GMT"}},
                     {"cache.zip", {std::nullopt, "", "Wed, 01 Jul 2026 00:00:01 GMT"}}}};
  auto back = parse_state(state_text(state));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->source, state.source);
  EXPECT_EQ(back->catalogue_built, state.catalogue_built);
  EXPECT_EQ(back->volumes, state.volumes);
  for (const char* text :
       {"", "[]", "{}", R"({"source":"x","catalogue_built":"y"})",
        R"({"source":"x","catalogue_built":"y","volumes":[{"name":"a"}]})",
        R"({"source":"x","catalogue_built":"y","volumes":[{"name":"a","etag":"","last_modified":"","size":-1}]})"}) {
    EXPECT_FALSE(parse_state(text).has_value()) << text;
  }
  EXPECT_EQ(state_path("/d/catalogue.db"), "/d/catalogue.db.update.json");
}

TEST(UpdateState, UnchangedOnlyWhenEverythingMatches) {
  const UpdateState base{"https://example.org/data/cache.zip",
                         "2026-07-02T10:00:00Z",
                         {{"cache.z01", {100, "\"a\"", ""}}, {"cache.zip", {20, "", "Wed, 01 Jul 2026 00:00:00 GMT"}}}};
  struct Case {
    const char* name;
    std::function<void(UpdateState&)> change;
    bool unchanged;
  } cases[] = {
      {"the same", [](UpdateState&) {}, true},
      {"another source", [](UpdateState& s) { s.source = "https://mirror.example/cache.zip"; }, false},
      {"another catalogue in place", [](UpdateState& s) { s.catalogue_built = "2026-07-03T00:00:00Z"; }, false},
      {"a new ETag", [](UpdateState& s) { s.volumes[0].validators.etag = "\"b\""; }, false},
      {"another size", [](UpdateState& s) { s.volumes[1].validators.size = 21; }, false},
      {"one more volume",
       [](UpdateState& s) {
         s.volumes.insert(s.volumes.begin() + 1, {"cache.z02", {1, "\"c\"", ""}});
       },
       false},
      {"no validator but the size", [](UpdateState& s) { s.volumes[0].validators.etag.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState now = base;
    c.change(now);
    UpdateState stored = c.name == std::string("no validator but the size") ? now : base;
    EXPECT_EQ(unchanged(stored, now), c.unchanged);
  }
  UpdateState never_built = base;
  never_built.catalogue_built.clear();
  EXPECT_FALSE(unchanged(never_built, never_built));
}

TEST(ShrinkRefusal, FarFewerPartsAreRefused) {
  const std::string force = "derevu update --force";
  EXPECT_FALSE(shrink_refusal(7158303, 7100000, force).has_value());
  EXPECT_FALSE(shrink_refusal(7158303, 3579152, force).has_value());  // half, rounded up
  EXPECT_FALSE(shrink_refusal(0, 10, force).has_value());
  EXPECT_FALSE(shrink_refusal(21, 3000, force).has_value());
  auto refusal = shrink_refusal(7158303, 436000, "derevu update --force --from /mnt/dump --catalogue /c/parts.db");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal,
            "refused: the new dump has 436,000 parts, far fewer than the 7,158,303 of the catalogue in use (its "
            "publisher may have started again from empty); derevu update --force --from /mnt/dump --catalogue "
            "/c/parts.db replaces it anyway");
}

// What an earlier run left of a volume is kept only when the server still has that very volume.
TEST(ResumableBytes, OnlyTheSameVolumeOfTheSameSource) {
  const std::string source = "https://mirror.example/data/cache.zip";
  const VolumeState z01{"cache.z01", {50000000, "\"v1\"", ""}};
  const UpdateState recorded{source, "", {z01, {"cache.zip", {1000, "\"v2\"", ""}}}};
  struct Case {
    const char* name;
    std::optional<UpdateState> recorded;
    std::string source;
    VolumeState now;
    std::uint64_t have, kept;
  } cases[] = {
      {"the same volume, half of it", recorded, source, z01, 25000000, 25000000},
      {"the same volume, whole", recorded, source, z01, 50000000, 50000000},
      {"nothing there", recorded, source, z01, 0, 0},
      {"no record", std::nullopt, source, z01, 25000000, 0},
      {"another source", recorded, "https://other.example/cache.zip", z01, 25000000, 0},
      {"a new version", recorded, source, {"cache.z01", {50000000, "\"v9\"", ""}}, 25000000, 0},
      {"more than the volume", recorded, source, z01, 50000001, 0},
      {"no validator to trust",
       UpdateState{source, "", {{"cache.z01", {50000000, "", ""}}}},
       source,
       {"cache.z01", {50000000, "", ""}},
       25000000,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resumable_bytes(c.recorded, c.source, c.now, c.have), c.kept);
  }
}

}  // namespace
}  // namespace derevu::update
