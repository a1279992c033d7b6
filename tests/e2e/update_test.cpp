// `derevu update` as users run it, against a mirror of the publisher's site on loopback that serves
// volumes the test makes with `zip -s` from a generated dump: the whole path, a connection cut in a
// volume, a volume missing or damaged, a full disk, a shrunken dump, the user's interruption while
// downloading and while unpacking, an unchanged remote, and `serve` switching to the new catalogue
// while a client keeps searching.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "catalogue/search/sqlite_store.hpp"
#include "support/app_process.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/mirror.hpp"
#include "support/published_dump.hpp"
#include "support/run.hpp"
#include "util/clock.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Update = PublishedDump;

TEST_F(Update, TheWholePathAndAnUnchangedRemote) {
  const auto parts = many_parts(3000);
  const fs::path folder = publish(parts);
  const std::size_t volumes = volumes_of(folder);
  ASSERT_GE(volumes, 3u) << "the dump should span several volumes";

  auto first = update();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(
      first.out.starts_with("OK: updated " + catalogue() + " from " + mirror.url() + "cache.zip: 3,000 parts ("))
      << first.out;
  std::int64_t newest = 0;
  for (const auto& p : parts) newest = std::max(newest, fixture_fetched_at(p));
  EXPECT_NE(first.out.find(", data of " + util::utc_iso8601(newest).substr(0, 10) + " (downloaded "), std::string::npos)
      << first.out;
  EXPECT_EQ(catalogue_parts(), 3000u);
  expect_no_scratch();
  EXPECT_TRUE(fs::exists(catalogue() + ".update.json"));

  // The archive's last volume first (it says how many volumes there are), then a look at each of
  // those, then their downloads in order: a mirror asked only for what the archive holds.
  std::vector<std::string> seen;
  for (const auto& r : mirror.requests()) seen.push_back(r.method + " " + r.name);
  auto volume = [](std::size_t i) { return std::string(i < 10 ? "cache.z0" : "cache.z") + std::to_string(i); };
  std::vector<std::string> expected = {"HEAD cache.zip", "GET cache.zip"};
  for (std::size_t i = 1; i < volumes; ++i) expected.push_back("HEAD " + volume(i));
  for (std::size_t i = 1; i < volumes; ++i) expected.push_back("GET " + volume(i));
  EXPECT_EQ(seen, expected);

  // The same volumes again: nothing downloaded, nothing replaced.
  const auto before = fs::last_write_time(catalogue());
  const std::size_t asked = mirror.requests().size();
  auto again = update();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("OK: " + catalogue() + " is up to date with " + mirror.url() +
                                    "cache.zip (3,000 parts; data of "))
      << again.out;
  EXPECT_NE(again.out.find("nothing to do (--force updates it anyway)"), std::string::npos);
  for (std::size_t i = asked; i < mirror.requests().size(); ++i) EXPECT_EQ(mirror.requests()[i].method, "HEAD");
  EXPECT_EQ(mirror.requests().size() - asked, volumes) << "one look at each volume";
  EXPECT_EQ(fs::last_write_time(catalogue()), before);

  // --force does it all again; a new version of a volume is an update too.
  auto forced = update({"--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_TRUE(forced.out.starts_with("OK: updated ")) << forced.out;
  mirror.put_folder(folder.string());
  auto changed = update();
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with("OK: updated ")) << changed.out;
  expect_no_scratch();
}

TEST_F(Update, AConnectionCutInAVolumeIsResumed) {
  publish(many_parts(3000));
  mirror.cut_after("cache.z02", 30000);
  auto r = update({"--keep-download"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(catalogue_parts(), 3000u);
  std::vector<std::string> ranges;
  for (const auto& q : mirror.requests()) {
    if (q.method == "GET" && q.name == "cache.z02") ranges.push_back(q.range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=30000-"}));
  EXPECT_EQ(mirror.sent("cache.z02"), 65536u);  // nothing sent twice
  // The volumes were kept, and they are an archive a later update can read from the folder.
  EXPECT_NE(r.out.find("the volumes are kept in " + cache() + "/dump (derevu update --from " + cache() +
                       "/dump --catalogue " + catalogue() + " reads them again)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(entries_in(cache()), 1u);
  auto local = run_derevu({"update", "--from", cache() + "/dump", "--catalogue", catalogue()}, env());
  ASSERT_EQ(local.exit_code, 0) << local.err;
  EXPECT_TRUE(local.out.starts_with("OK: updated " + catalogue() + " from " + cache() + "/dump/cache.zip: 3,000 parts"))
      << local.out;
}

// `derevu import` reads the published archive as it is, split into volumes or whole; the error for
// a volume that is not there names it, and the catalogue in use stays.
TEST_F(Update, ImportReadsTheArchive) {
  const fs::path split = publish(many_parts(3000));
  const fs::path whole = dir.path() / "whole";
  fs::create_directories(whole);
  write_v2_dump(whole / "cache.sqlite3", many_parts(500));
  util::ProcessOptions options;
  options.cwd = whole.string();
  auto zipped = util::run_process({"zip", "-q", "parts.zip", "cache.sqlite3"}, options);
  ASSERT_TRUE(zipped && zipped->succeeded());

  struct Case {
    std::string name;
    fs::path archive;
    int exit;
    std::string says;
    std::uint64_t parts;
  } cases[] = {
      {"split into volumes", split / "cache.zip", 0, "OK: imported 3,000 parts", 3000},
      {"one plain zip", whole / "parts.zip", 0, "OK: imported 500 parts", 500},
      {"a volume missing", split / "cache.zip", 1,
       "ERROR: import " + (split / "cache.zip").string() + ": cache.z02 is missing (the archive has ", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exit != 0) fs::remove(split / "cache.z02");
    auto r = run_derevu({"import", c.archive.string(), "--catalogue", catalogue()}, env());
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    const std::string said = c.exit == 0 ? r.out : r.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(catalogue_parts(), c.parts);
    EXPECT_EQ(entries_in(cache()), 0u) << "scratch files left";
  }
}

// Progress for people on a terminal (a bar redrawn in place), plain lines for logs and agents.
TEST_F(Update, ProgressOnATerminalAndInALog) {
  publish(many_parts(3000));
  auto logged = update();
  ASSERT_EQ(logged.exit_code, 0) << logged.err;
  EXPECT_NE(logged.err.find("downloading cache.zip and its volumes from " + mirror.url() + "\n"), std::string::npos)
      << logged.err;
  EXPECT_NE(logged.err.find("\nunpacking cache.zip\n"), std::string::npos) << logged.err;
  EXPECT_NE(logged.err.find("\nimporting cache.sqlite3\n"), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << "a bar in a log";

  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  util::ProcessOptions options;
  options.env = env();
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    options.env.push_back({proxy, std::nullopt});
  options.timeout = std::chrono::seconds(60);
  auto shown = util::run_process(
      {"script", "-qec", derevu_binary() + " update --force --from " + mirror.url() + " --catalogue " + catalogue(),
       "/dev/null"},
      options);
  ASSERT_TRUE(shown && shown->succeeded()) << (shown ? shown->out : shown.error());
  EXPECT_NE(shown->out.find("\r\x1b[Kdownloading cache.zip"), std::string::npos) << shown->out;
  EXPECT_TRUE(std::regex_search(
      shown->out, std::regex("\r\x1b\\[Kdownloading cache\\.z0[0-9] \\([0-9]+/[0-9]+\\) \\[[#.]+\\] [0-9]+% ")))
      << shown->out;
  EXPECT_EQ(shown->out.find("downloading cache.zip and its volumes"), std::string::npos) << "log lines on a terminal";
}

// The updated catalogue tells how old its data is wherever it is described: serve's start-up line
// (with a warning, as the generated dump is months old), its landing page, and `derevu health`.
TEST_F(Update, TheCatalogueTellsHowOldItsDataIs) {
  const auto parts = many_parts(300);
  publish(parts);
  ASSERT_EQ(update().exit_code, 0);
  std::int64_t newest = 0;
  for (const auto& p : parts) newest = std::max(newest, fixture_fetched_at(p));
  const std::string dump_date = util::utc_iso8601(newest);
  std::string built;
  {
    auto store = catalogue::SqliteStore::open_file(catalogue(), 1);
    ASSERT_TRUE(store.has_value());
    built = (*store)->facts().built;
  }
  const std::string dates = "data of " + dump_date.substr(0, 10) + ", built " + built.substr(0, 10);

  AppProcess serve({"serve", "--port", "0", "--catalogue", catalogue()}, env());
  ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
  EXPECT_NE(serve.out().find("OK: serving " + catalogue() + " (300 parts; " + dates + ") on http://"),
            std::string::npos)
      << serve.out();
  // The warning goes to standard error, which may be written after the start-up line.
  for (int i = 0; i < 500 && serve.err().find("WARN: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::regex_search(
      serve.err(), std::regex("WARN: the catalogue's data is [0-9]+ days old \\(of " + dump_date.substr(0, 10) +
                              "\\); run derevu update --from " + mirror.url() + "cache\\.zip --catalogue " +
                              catalogue() + " for fresh data\n")))
      << serve.err();
  std::smatch m;
  const std::string out = serve.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  const std::string url = m.str(0);

  EXPECT_NE(http_request("GET", url + "/").body.find(dates), std::string::npos);
  auto health = run_derevu({"health", "--api", url}, env());
  ASSERT_EQ(health.exit_code, 0) << health.err;
  util::Json document = util::Json::parse(health.out.substr(health.out.find('\n') + 1));
  EXPECT_EQ(document["catalogue"]["dump_date"], dump_date);
  EXPECT_EQ(document["catalogue"]["built"], built);
}

// Each failure leaves the catalogue in use answering as before, and no scratch file anywhere.
TEST_F(Update, FailuresLeaveTheOldCatalogue) {
  import_fixture();
  std::vector<FailureCase> cases;
  cases.push_back({"a missing middle volume",
                   [&] {
                     publish(many_parts(3000));
                     mirror.remove("cache.z02");
                   },
                   {},
                   "cache.z02 is missing (the archive has "});
  cases.push_back({"a damaged volume",
                   [&] {
                     const fs::path folder = publish(many_parts(3000));
                     std::string bytes = read_file(folder / "cache.z02");
                     for (std::size_t i = 20000; i < 20064; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
                     mirror.put("cache.z02", bytes);
                   },
                   {},
                   "the archive is damaged: "});
  cases.push_back({"no archive there", [&] { mirror.clear(); }, {}, "no cache.zip at " + mirror.url() + " (HTTP 404)"});
  cases.push_back({"a page where the archive should be",
                   [&] {
                     mirror.clear();
                     mirror.put("cache.zip", "<html>moved</html>");
                   },
                   {},
                   ": cache.zip is not a zip archive (no end record); "});
  // Room for the volumes, not for the unpacked dump and its catalogue.
  std::uint64_t volume_bytes = 0;
  cases.push_back({"a full disk",
                   [&] {
                     const fs::path folder = publish(many_parts(3000));
                     for (const auto& e : fs::directory_iterator(folder)) volume_bytes += fs::file_size(e.path());
                   },
                   {},
                   "not enough free space in " + cache() + " for the downloaded volumes ("});
  cases.push_back({"no room for the volumes",
                   [&] { publish(many_parts(3000)); },
                   {{"DEREVU_TEST_FREE_SPACE", "1000"}},
                   "not enough free space in " + cache() + " for the downloaded volumes ("});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Env env = c.env;
    if (c.name == "a full disk") env.push_back({"DEREVU_TEST_FREE_SPACE", std::to_string(volume_bytes + 1000)});
    expect_failed_and_unchanged(update({}, env), c.says);
  }
}

TEST_F(Update, AShrunkenDumpIsRefusedUnlessForced) {
  publish(many_parts(3000));
  ASSERT_EQ(update().exit_code, 0);
  publish(many_parts(1400));
  auto refused = update();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with(
      "ERROR: refused: the new dump has 1,400 parts, far fewer than the 3,000 of the "
      "catalogue in use (its publisher may have started again from empty); derevu "
      "update --force --from " +
      mirror.url() + " --catalogue " + catalogue() + " replaces it anyway; " + catalogue() + " is unchanged\n"))
      << refused.err;
  EXPECT_EQ(catalogue_parts(), 3000u);
  expect_no_scratch();
  auto forced = update({"--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(catalogue_parts(), 1400u);
}

TEST_F(Update, InterruptedWhileDownloading) {
  import_fixture();
  publish(many_parts(3000));
  mirror.throttle("cache.z02", std::chrono::milliseconds(100));
  AppProcess running({"update", "--from", mirror.url(), "--catalogue", catalogue()}, env());
  ASSERT_TRUE(wait_until([&] { return mirror.sent("cache.z02") > 0; }));
  interrupt_and_expect_downloads_kept(running);
  // What came down stays for the next run (which goes on from it), and nothing else.
  EXPECT_EQ(entries_in(cache()), 1u);
  EXPECT_TRUE(fs::is_directory(cache() + "/download"));
}

// `serve` follows the catalogue that an update replaces, while a client searches all along: every
// answer arrives, and each is one catalogue's answer, never a mixture.
TEST_F(Update, ServeSwitchesWhileAClientKeepsSearching) {
  import_fixture();
  publish(many_parts(3000));
  AppProcess serve({"serve", "--port", "0", "--catalogue", catalogue()}, env());
  ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
  std::smatch m;
  const std::string out = serve.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  const std::string url = m.str(0);

  auto count_of = [&](const HttpReply& r) { return r.json()["count"]; };
  const auto old_count = count_of(http_request("GET", url + "/search?keyword=LM317"));
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::vector<std::string> wrong;
  std::set<std::string> counts_seen;
  std::thread client([&] {
    while (!stop) {
      auto r = http_request("GET", url + "/search?keyword=LM317");
      if (r.status != 200) {
        wrong.push_back("status " + std::to_string(r.status) + " " + r.error);
      } else {
        counts_seen.insert(count_of(r).dump());
      }
      ++answers;
    }
  });
  auto r = update();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const bool switched =
      wait_until([&] { return http_request("GET", url + "/health").json()["catalogue"]["parts"] == 3000; },
                 std::chrono::seconds(10));
  const int at_switch = answers.load();
  wait_until([&] { return answers.load() > at_switch + 20; }, std::chrono::seconds(10));
  stop = true;
  client.join();
  EXPECT_TRUE(switched) << serve.out() << serve.err();
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  const auto new_count = count_of(http_request("GET", url + "/search?keyword=LM317"));
  EXPECT_NE(old_count, new_count);
  EXPECT_EQ(counts_seen, (std::set<std::string>{old_count.dump(), new_count.dump()}));
  EXPECT_NE(serve.out().find("OK: switched to the new catalogue " + catalogue() + " (3,000 parts; data of "),
            std::string::npos)
      << serve.out();
  auto health = http_request("GET", url + "/health").json();
  EXPECT_TRUE(health["catalogue"]["dump_date"].is_string());
  EXPECT_EQ(health["catalogue"]["source"], mirror.url() + "cache.zip");
}

}  // namespace
}  // namespace derevu::testing
