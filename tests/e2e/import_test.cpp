// `derevu import` given hostile or slow dumps: refused at once, stopped promptly by the user, and
// what a killed import leaves behind cleaned up by the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/app_process.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void sqlite_file(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The names in `dir` of an import's scratch files.
std::vector<std::string> scratch_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.find(".import-") != std::string::npos) names.push_back(name);
  }
  return names;
}

class ImportTest : public ::testing::Test {
 protected:
  std::string catalogue() const { return (dir.path() / "cat" / "catalogue.db").string(); }
  fs::path cat_dir() const { return dir.path() / "cat"; }

  // A classic dump whose part numbers carry no index: every batch of the second pass reads the
  // whole table, so the import runs for many minutes unless stopped.
  fs::path slow_dump() {
    const fs::path path = dir.path() / "slow.sqlite3";
    sqlite_file(path,
                "CREATE TABLE components(lcsc INTEGER, stock INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                "SELECT i + 1 FROM n WHERE i < 300000) INSERT INTO components SELECT i, i % 1000 FROM n;");
    return path;
  }

  // Starts an import of `dump` and waits until it has made its scratch file.
  std::unique_ptr<AppProcess> start_import(const fs::path& dump, const Env& env = {}) {
    auto import = std::make_unique<AppProcess>(
        std::vector<std::string>{"import", dump.string(), "--catalogue", catalogue()}, env);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (scratch_files(cat_dir()).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(scratch_files(cat_dir()).empty()) << "the import made no scratch file";
    return import;
  }

  TempDir dir;
};

// Refusals come at once, before anything is built.
TEST_F(ImportTest, HostileDumpsAreRefusedAtOnce) {
  const fs::path view = dir.path() / "view.sqlite3";
  sqlite_file(view,
              "CREATE VIEW components AS WITH RECURSIVE r(lcsc, stock) AS (SELECT 1, 1 UNION ALL SELECT lcsc + 1, "
              "stock FROM r) SELECT * FROM r");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path dump;
    std::string error;
  } cases[] = {
      {view, "read " + view.string() + ": components is a view, not a table"},
      {fifo, "read " + fifo.string() + ": not a regular file"},
      {dir.path(), "read " + dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump.string());
    const auto start = std::chrono::steady_clock::now();
    auto r = run_derevu({"import", c.dump.string(), "--catalogue", catalogue()}, {}, "", 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ERROR: " + c.error + "\n");
    EXPECT_TRUE(scratch_files(cat_dir()).empty());
  }
}

// Ctrl-C and SIGTERM stop the dump's queries themselves, not only the work between them.
TEST_F(ImportTest, InterruptionStopsALongQueryPromptly) {
  const fs::path dump = slow_dump();
  // The second run sorts its keys through a scratch file of its own (few keys kept in memory).
  const std::vector<std::pair<int, Env>> runs = {{SIGINT, {}}, {SIGTERM, {{"DEREVU_TEST_KEYS_IN_MEMORY", "1000"}}}};
  for (const auto& [signal, env] : runs) {
    SCOPED_TRACE(strsignal(signal));
    auto import = start_import(dump, env);
    std::this_thread::sleep_for(1500ms);  // well into the reading
    kill(import->pid(), signal);
    const auto start = std::chrono::steady_clock::now();
    auto status = import->wait_exit(60s);
    // A batch of the second pass alone takes far longer than this when nothing stops its query.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(status.has_value());
    // Cleaned up, said so, then ended as killed by the signal: 130 for ctrl-c, 143 for SIGTERM.
    EXPECT_EQ(*status, 128 + signal);
    // (After its progress lines, if the machine was slow enough for any.)
    EXPECT_TRUE(import->err().ends_with("ERROR: import interrupted\n")) << import->err();
    EXPECT_EQ(import->err().find("ERROR:"), import->err().rfind("ERROR:")) << import->err();
    EXPECT_TRUE(scratch_files(cat_dir()).empty());
  }
}

// With fewer keys kept in memory than the dump has parts, the keys are sorted through a scratch
// file: the same catalogue and the same warnings, and no scratch file left, whether the import
// succeeds or fails.
TEST_F(ImportTest, KeysPastTheMemoryLimitGiveTheSameCatalogue) {
  std::vector<FixturePart> parts = fixture_parts();
  for (std::size_t i = 0; i < 6; ++i) {
    FixturePart again = parts[i * 2];
    again.mpn = "AGAIN";
    parts.push_back(again);
  }
  write_file(dir.path() / "parts.csv", parts_list_csv(parts));
  std::string warnings;
  std::string table;
  for (const char* in_memory : {"", "7"}) {
    SCOPED_TRACE(std::string("keys in memory: ") + in_memory);
    Env env;
    if (*in_memory != '\0') env.push_back({"DEREVU_TEST_KEYS_IN_MEMORY", in_memory});
    auto r = run_derevu({"import", (dir.path() / "parts.csv").string(), "--catalogue", catalogue()}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("WARN: 6 rows skipped, e.g. line "), std::string::npos) << r.err;
    EXPECT_TRUE(scratch_files(cat_dir()).empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(catalogue().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string got;
    sqlite3_exec(
        db, "SELECT * FROM parts ORDER BY id",
        [](void* out, int n, char** values, char**) {
          for (int i = 0; i < n; ++i)
            *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "NULL") + "|";
          *static_cast<std::string*>(out) += "\n";
          return 0;
        },
        &got, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(got.empty());
    if (table.empty()) {
      table = got;
      warnings = r.err;
    } else {
      EXPECT_EQ(got, table);
      EXPECT_EQ(r.err, warnings);
    }
  }
  // Every row listed by the first pass but none that reads: the import fails after its keys went
  // through the scratch file, and leaves nothing.
  const fs::path unreadable = dir.path() / "unreadable.sqlite3";
  sqlite_file(unreadable,
              "CREATE TABLE components(lcsc INTEGER PRIMARY KEY, stock, price); WITH RECURSIVE n(i) AS (SELECT 1 "
              "UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO components SELECT i, i, 'no price' FROM n;");
  auto failed =
      run_derevu({"import", unreadable.string(), "--catalogue", catalogue()}, {{"DEREVU_TEST_KEYS_IN_MEMORY", "100"}});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "ERROR: import " + unreadable.string() + ": no parts could be read from " +
                            fs::absolute(unreadable).lexically_normal().string() + "; " + catalogue() +
                            " is unchanged\n");
  EXPECT_TRUE(scratch_files(cat_dir()).empty());
}

// A killed import cannot clean up; the next import of the same catalogue does.
// Rows the dump keeps for parts JLCPCB no longer lists are left out, counted in one line.
TEST_F(ImportTest, RowsNoLongerPresentAreCountedInOneLine) {
  write_v2_dump(dir.path() / "v2.sqlite3", fixture_parts());
  auto r = run_derevu({"import", (dir.path() / "v2.sqlite3").string(), "--catalogue", catalogue()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "WARN: 1 rows are no longer present in the dump and were left out, e.g. C99999\n");
}

TEST_F(ImportTest, WhatAKilledImportLeftIsRemovedByTheNext) {
  auto import = start_import(slow_dump());
  kill(import->pid(), SIGKILL);
  ASSERT_TRUE(import->wait_exit(30s).has_value());
  ASSERT_FALSE(scratch_files(cat_dir()).empty());
  // A scratch file of the old form (named by process id only) goes too; other files stay.
  write_file(cat_dir() / ".catalogue.db.import-4194000.tmp", "left over");
  write_file(cat_dir() / "notes.txt", "mine");

  write_file(dir.path() / "parts.csv", parts_list_csv(fixture_parts()));
  auto r = run_derevu({"import", (dir.path() / "parts.csv").string(), "--catalogue", catalogue()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(scratch_files(cat_dir()).empty());
  EXPECT_TRUE(fs::exists(cat_dir() / "notes.txt"));
  EXPECT_TRUE(fs::exists(catalogue()));
}

}  // namespace
}  // namespace derevu::testing
