/*
 * Builds the world the update tests share. publish writes the parts as a dump, splits it with zip
 * into 64 kB volumes in a numbered folder and hands that folder to the mirror. update runs the
 * binary against the mirror's URL with the test's own home, cache and data folders. The expect_
 * helpers judge the outcome by reopening the catalogue, counting its parts, and checking what is
 * left beside it. wait_until and entries_in let tests watch a running update by polling.
 */
#include "support/published_dump.hpp"

#include <signal.h>

#include <regex>
#include <thread>

#include "catalogue/search/sqlite_store.hpp"
#include "util/process.hpp"

namespace derevu::testing {

namespace fs = std::filesystem;

// Cycles through the fixture parts and gives part i the number 2000000 + 7i plus suffixes derived
// from i. For example, i = 1 gives a part number ending "-7919", a description ending " lot
// 104729" and a stock of 7919 % 5000 = 2919.
std::vector<FixturePart> many_parts(int count) {
  std::vector<FixturePart> parts;
  for (int i = 0; i < count; ++i) {
    FixturePart p = fixture_parts()[static_cast<std::size_t>(i) % fixture_parts().size()];
    p.lcsc = 2000000 + i * 7;
    p.mpn += "-" + std::to_string(i * 7919 % 100003);
    p.description += " lot " + std::to_string(i * 104729 % 1000003);
    p.stock = (i * 7919) % 5000;
    parts.push_back(std::move(p));
  }
  return parts;
}

std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  // Counts files and folders alike, without recursing. A folder that does not exist, or whose
  // existence cannot be checked, counts 0, so the iterator is never built on it.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// done is tested before the deadline on each round, so it is always tried at least once, even with
// a limit of zero. It is polled every 5 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

fs::path PublishedDump::publish(const std::vector<FixturePart>& parts) {
  // Each publish gets a new folder (published-1, published-2, ...), so volumes of an earlier dump
  // never mix with those of a new one.
  const fs::path folder = dir.path() / ("published-" + std::to_string(++published_));
  fs::create_directories(folder);
  write_v2_dump(folder / "cache.sqlite3", parts);
  util::ProcessOptions options;
  options.cwd = folder.string();
  // zip -s 64k splits the archive into 64 kB volumes, with cache.zip as the last one; the number
  // of volumes grows with the dump's size.
  auto zipped = util::run_process({"zip", "-q", "-s", "64k", "cache.zip", "cache.sqlite3"}, options);
  EXPECT_TRUE(zipped && zipped->succeeded()) << (zipped ? zipped->err : zipped.error());
  // The size is read before the sqlite file is removed, so dump_bytes reports the unzipped dump.
  // Removing the file leaves only the volumes in the folder for put_folder to serve.
  dump_bytes_ = fs::file_size(folder / "cache.sqlite3");
  fs::remove(folder / "cache.sqlite3");
  // clear drops earlier files and any misbehaviour set before, so after this the mirror serves
  // exactly this folder's volumes, each as a fresh version.
  mirror.clear();
  mirror.put_folder(folder.string());
  return folder;
}

Env PublishedDump::env() const {
  return {{"HOME", (dir.path() / "home").string()},
          {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
          {"XDG_DATA_HOME", (dir.path() / "data").string()}};
}

util::ProcessResult PublishedDump::update(std::vector<std::string> extra, Env more) {
  std::vector<std::string> args = {"update", "--from", mirror.url(), "--catalogue", catalogue()};
  args.insert(args.end(), extra.begin(), extra.end());
  Env all = env();
  all.insert(all.end(), more.begin(), more.end());
  return run_derevu(args, all);
}

std::uint64_t PublishedDump::catalogue_parts() const {
  // A catalogue that does not open counts 0. One search runs before the count is read, so a
  // catalogue whose search fails also fails the test.
  auto store = catalogue::SqliteStore::open_file(catalogue(), 1);
  if (!store) return 0;
  auto found = (*store)->search({"LM317", std::nullopt, 10, false});
  EXPECT_TRUE(found.has_value());
  return (*store)->facts().parts;
}

void PublishedDump::import_fixture() {
  write_file(dir.path() / "parts.csv", parts_list_csv(fixture_parts()));
  auto r = run_derevu({"import", (dir.path() / "parts.csv").string(), "--catalogue", catalogue()}, env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Beside the catalogue only catalogue.db, catalogue.db.update.json and exactly one
// catalogue.db.words-* entry may stay. Any other name fails, and so do zero or two word indexes.
void PublishedDump::expect_no_scratch() const {
  EXPECT_EQ(entries_in(cache()), 0u) << "the cache folder keeps scratch files";
  int indexes = 0;
  for (const auto& e : fs::directory_iterator(fs::path(catalogue()).parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("catalogue.db.words-")) {
      ++indexes;
      continue;
    }
    EXPECT_TRUE(name == "catalogue.db" || name == "catalogue.db.update.json") << name;
  }
  EXPECT_EQ(indexes, 1) << "the catalogue and its one word index";
}

void PublishedDump::expect_failed_and_unchanged(const util::ProcessResult& r, const std::string& says) const {
  EXPECT_EQ(r.exit_code, 1);
  // The error line may follow earlier output, so it is matched either at the start of err or after
  // a newline. It names the mirror URL followed by cache.zip.
  const std::string line = "ERROR: update from " + mirror.url() + "cache.zip: ";
  EXPECT_TRUE(r.err.starts_with(line) || r.err.find("\n" + line) != std::string::npos) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("; " + catalogue() + " is unchanged\n")) << r.err;
  // The claim that the catalogue is unchanged is checked directly: it must still hold exactly the
  // fixture parts.
  EXPECT_EQ(catalogue_parts(), fixture_parts().size());
  expect_no_scratch();
}

void PublishedDump::interrupt_and_expect_downloads_kept(AppProcess& running) const {
  kill(running.pid(), SIGINT);
  auto status = running.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGINT);  // said so, then ended as ctrl-c asked
  // The size part accepts any decimal in kB or MB. The $ makes this message the end of standard
  // error, and the command it quotes must repeat the mirror URL and the catalogue path exactly.
  EXPECT_TRUE(std::regex_search(running.err(),
                                std::regex("ERROR: update interrupted; " + catalogue() +
                                           " is unchanged; the [0-9.]+ [kM]B downloaded so far are kept: derevu update "
                                           "--from " +
                                           mirror.url() + " --catalogue " + catalogue() + " goes on from there\n$")))
      << running.err();
  EXPECT_EQ(catalogue_parts(), fixture_parts().size());
}

}  // namespace derevu::testing
