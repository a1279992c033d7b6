// `derevu update` against mirrors that fail or mean harm, and what a person sees meanwhile: a
// connection lost (said at once, the bytes kept for the next run), a wrong port, too little room
// for what the download will unpack, a server that sends on and on or answers every name, a zip
// bomb, an https mirror that redirects to http, a password in --from, special files where files
// should be, what killed runs left, terminal escapes in a name, and a progress line that fits the
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "catalogue/import/archive_dump.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "catalogue/sqlite.hpp"
#include "status/progress.hpp"
#include "support/app_process.hpp"
#include "support/published_dump.hpp"
#include "support/run.hpp"
#include "util/interrupt.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using UpdateFaults = PublishedDump;

// The volume names of a published folder of `count` volumes, numbered ones first.
std::string volume(std::size_t i) { return std::string(i < 10 ? "cache.z0" : "cache.z") + std::to_string(i); }

// The bytes of a little-endian field.
std::string le32(std::uint32_t v) {
  std::string r;
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return r;
}

// A zip of one file of `megabytes` MiB of zeros named cache.sqlite3 (a few kB packed), its sizes
// then made to lie: the local header's and the central directory's set to `declared`, or, with
// `piped`, written as zip writes a file from a pipe (no size in the header, a data descriptor) and
// the central directory's size unreadable.
std::string zip_bomb(const fs::path& dir, int megabytes, std::uint32_t declared, bool piped) {
  fs::create_directories(dir);
  write_file(dir / "cache.sqlite3", std::string(static_cast<std::size_t>(megabytes) << 20, '\0'));
  util::ProcessOptions po;
  po.cwd = dir.string();
  auto r = piped ? util::run_process({"sh", "-c", "cat cache.sqlite3 | zip -q -fz- - - | cat > bomb.zip"}, po)
                 : util::run_process({"zip", "-q", "bomb.zip", "cache.sqlite3"}, po);
  EXPECT_TRUE(r && r->succeeded()) << (r ? r->err : r.error());
  std::string bytes = read_file(dir / "bomb.zip");
  if (!piped) bytes.replace(22, 4, le32(declared));
  const std::size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
  EXPECT_NE(central, std::string::npos);
  if (central != std::string::npos) bytes.replace(central + 24, 4, le32(piped ? 0xFFFFFFFF : declared));
  return bytes;
}

// Every line a terminal was given through a pty: the texts between carriage returns and line feeds,
// escape sequences removed.
std::vector<std::string> drawn_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i <= output.size(); ++i) {
    if (i == output.size() || output[i] == '\r' || output[i] == '\n') {
      lines.push_back(util::strip_ansi(line));
      line.clear();
    } else {
      line.push_back(output[i]);
    }
  }
  return lines;
}

// `derevu ARGS` in a pseudo-terminal of `columns` columns (script(1)), its output as the terminal
// got it.
util::ProcessResult in_terminal(const std::string& args, std::size_t columns, const Env& env) {
  util::ProcessOptions options;
  options.env = env;
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    options.env.push_back({proxy, std::nullopt});
  options.timeout = std::chrono::seconds(60);
  auto shown = util::run_process(
      {"script", "-qec", "stty cols " + std::to_string(columns) + " rows 24; " + derevu_binary() + " " + args,
       "/dev/null"},
      options);
  if (!shown) return util::ProcessResult{};
  return *shown;
}

// The progress line never wraps: on a terminal of 80 columns (and of 40) every redraw takes fewer
// cells than the terminal has, so each overwrites the last and the scrollback keeps none.
TEST_F(UpdateFaults, TheProgressLineFitsTheTerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  publish(many_parts(3000));
  for (std::size_t columns : {80u, 40u}) {
    SCOPED_TRACE(columns);
    auto shown = in_terminal("update --force --from " + mirror.url() + " --catalogue " + catalogue(), columns, env());
    ASSERT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_NE(shown.out.find("downloading cache.z0"), std::string::npos) << shown.out;
    for (const auto& line : drawn_lines(shown.out)) {
      // Status lines (the summary, the import's warnings) are lines of their own, and may wrap.
      if (line.starts_with("OK: ") || line.starts_with("WARN: ")) continue;
      EXPECT_LT(status::display_width(line), columns) << line;
    }
  }
}

// A connection lost says so at once, in a log as on a terminal; the bytes already fetched stay,
// and the next run goes on from them instead of starting again.
TEST_F(UpdateFaults, ALostConnectionIsSaidAndTheNextRunGoesOnFromIt) {
  import_fixture();
  const fs::path folder = publish(many_parts(3000));
  const std::size_t volumes = volumes_of(folder);
  mirror.cut_after("cache.z02", 30000);
  mirror.down_after_cut();
  AppProcess running({"update", "--from", mirror.url(), "--catalogue", catalogue()}, env());
  const std::string said = "downloading cache.z02 (2/" + std::to_string(volumes) + "): connection lost, retrying 2/5\n";
  ASSERT_TRUE(wait_until([&] { return running.err().find(said) != std::string::npos; })) << running.err();
  interrupt_and_expect_downloads_kept(running);

  mirror.set_down(false);
  const std::size_t asked = mirror.requests().size();
  auto again = update();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  std::vector<std::string> gets;
  const auto requests = mirror.requests();
  for (std::size_t i = asked; i < requests.size(); ++i) {
    const auto& q = requests[i];
    if (q.method == "GET") gets.push_back(q.name + (q.range.empty() ? "" : " " + q.range));
  }
  std::vector<std::string> expected = {"cache.z02 bytes=30000-"};
  for (std::size_t i = 3; i < volumes; ++i) expected.push_back(volume(i));
  EXPECT_EQ(gets, expected) << "the whole volumes again, or the cut one from its start";
  EXPECT_EQ(catalogue_parts(), 3000u);
  expect_no_scratch();
}

// A port nobody listens on is a wrong --from: said at once, not after five attempts.
TEST_F(UpdateFaults, AWrongPortFailsAtOnce) {
  const std::string nobody = "http://127.0.0.1:" + std::to_string(free_port()) + "/data/";
  auto r = run_derevu({"update", "--from", nobody, "--catalogue", catalogue()}, env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: update from " + nobody + "cache.zip: HEAD " + nobody + "cache.zip: ")) << r.err;
  EXPECT_EQ(r.err.find("attempts"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
}

// The room for the volumes, the unpacked dump and the new catalogue is checked once the archive's
// last volume has said how large the dump is: before the other volumes come down.
TEST_F(UpdateFaults, NoRoomIsSaidBeforeTheVolumesComeDown) {
  import_fixture();
  const fs::path folder = publish(many_parts(3000));
  std::uint64_t volume_bytes = 0;
  for (const auto& e : fs::directory_iterator(folder)) volume_bytes += fs::file_size(e.path());
  auto r = update({}, {{"DEREVU_TEST_FREE_SPACE", std::to_string(volume_bytes + 1000)}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(std::regex_search(
      r.err,
      std::regex("not enough free space in " + cache() +
                 " for the downloaded volumes \\([0-9.]+ [kM]B\\), the unpacked dump \\([0-9.]+ [kM]B\\) and the "
                 "new catalogue \\([0-9.]+ [kM]B\\), [0-9.]+ [kM]B in all: [0-9.]+ [kM]B is free; ")))
      << r.err;
  for (const auto& q : mirror.requests()) {
    if (q.method == "GET") {
      EXPECT_EQ(q.name, "cache.zip");
    }
  }
  EXPECT_EQ(catalogue_parts(), fixture_parts().size());
  expect_no_scratch();
}

// Mirrors that send what no archive is: each failure names it, leaves the catalogue in use as it
// was and no scratch file anywhere, and the disk never fills.
TEST_F(UpdateFaults, HostileMirrors) {
  import_fixture();
  std::vector<FailureCase> cases;
  cases.push_back({"a volume sent on and on past its size",
                   [&] {
                     publish(many_parts(300));
                     mirror.endless("cache.zip");
                   },
                   {},
                   "GET " + mirror.url() + "cache.zip: the answer is longer than the "});
  cases.push_back({"every name answered with the same page",
                   [&] { mirror.answer_everything("<html>all is well</html>"); },
                   {},
                   ": cache.zip is not a zip archive (no end record); "});
  cases.push_back({"a zip bomb whose header claims 1,000 bytes",
                   [&] {
                     mirror.clear();
                     mirror.put("cache.zip", zip_bomb(dir.path() / "bomb", 32, 1000, false));
                   },
                   {},
                   ": the archive is damaged: its file grows past the 1,000 bytes its header declares; "});
  cases.push_back({"a zip bomb that declares no size",
                   [&] {
                     mirror.clear();
                     mirror.put("cache.zip", zip_bomb(dir.path() / "piped", 32, 0, true));
                   },
                   {{"DEREVU_TEST_FREE_SPACE", "9000000"}},
                   ": not enough free space in " + cache() +
                       " for the unpacked dump: the archive declares no size, and its file grows past the 2.8 MB "
                       "that leave room for the new catalogue; "});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t asked = mirror.requests().size();
    expect_failed_and_unchanged(update({}, c.env), c.says);
    if (c.name == "every name answered with the same page") {
      EXPECT_EQ(mirror.requests().size() - asked, 2u) << "one look and one download, not a look at 999 names";
    }
  }
}

// From an https mirror a redirect to http is refused, so the archive cannot be swapped on the way.
TEST_F(UpdateFaults, AnHttpsMirrorIsNeverLeftForHttp) {
  const TestCertificate certificate = make_test_certificate(dir.path().string());
  if (certificate.cert_pem.empty()) GTEST_SKIP() << "openssl could not make a certificate";
  Mirror secure(certificate);
  publish(many_parts(300));
  secure.put("cache.zip", "");
  secure.redirect("cache.zip", mirror.url() + "cache.zip");
  auto r = run_derevu({"update", "--from", secure.url(), "--catalogue", catalogue()}, [&] {
    Env e = env();
    e.push_back({"DEREVU_TEST_CA_FILE", certificate.cert_file});
    return e;
  }());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: update from " + secure.url() + "cache.zip: HEAD " + secure.url() +
                       "cache.zip: refused the redirect to " + mirror.url() +
                       "cache.zip (from an https source, only https is followed)\n");
  EXPECT_TRUE(mirror.requests().empty());
  EXPECT_FALSE(fs::exists(catalogue()));
}

// A password given in --from logs in, and is shown and kept nowhere: not in the messages, not in
// the state beside the catalogue, not in the catalogue (and so not on serve's pages); a catalogue
// an older version wrote with one is served without it.
TEST_F(UpdateFaults, APasswordIsNeitherShownNorKept) {
  publish(many_parts(300));
  const std::string with_login = "http://reader:s3cret@" + mirror.url().substr(7);
  auto r = run_derevu({"update", "--from", with_login, "--catalogue", catalogue()}, env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(mirror.requests().front().authorization, "Basic cmVhZGVyOnMzY3JldA==");  // reader:s3cret
  EXPECT_EQ(read_file(catalogue() + ".update.json").find("s3cret"), std::string::npos);
  {
    auto store = catalogue::SqliteStore::open_file(catalogue(), 1);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->facts().source, mirror.url() + "cache.zip");
  }
  mirror.clear();
  auto failed = run_derevu({"update", "--force", "--from", with_login, "--catalogue", catalogue()}, env());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err.find("s3cret"), std::string::npos) << failed.err;

  // What an older version wrote: the password in the catalogue's source.
  {
    auto db = catalogue::sql::Db::open(catalogue(), catalogue::sql::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->exec("UPDATE meta SET value = '" + with_login + "cache.zip' WHERE key = 'source'").has_value());
  }
  AppProcess serve({"serve", "--port", "0", "--catalogue", catalogue()}, env());
  ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
  std::smatch m;
  const std::string out = serve.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  for (const char* path : {"/health", "/"}) {
    SCOPED_TRACE(path);
    const std::string page = http_request("GET", m.str(0) + path).body;
    EXPECT_NE(page.find(mirror.url() + "cache.zip"), std::string::npos) << page;
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << page;
  }
}

// A FIFO or a device where a catalogue, a volume or a dump should be is refused before anything
// opens it (an open would wait for a writer for ever) or a rename replaces it.
TEST_F(UpdateFaults, SpecialFilesAreRefusedBeforeAnyOpen) {
  const fs::path fifo = dir.path() / "catalogue.fifo", device = dir.path() / "null.db";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/null", device);
  const fs::path with_fifo_zip = dir.path() / "fifo-zip", with_fifo_volume = dir.path() / "fifo-volume";
  fs::create_directories(with_fifo_zip);
  ASSERT_EQ(mkfifo((with_fifo_zip / "cache.zip").c_str(), 0600), 0);
  const fs::path published = publish(many_parts(3000));
  fs::copy(published, with_fifo_volume);
  fs::remove(with_fifo_volume / "cache.z02");
  ASSERT_EQ(mkfifo((with_fifo_volume / "cache.z02").c_str(), 0600), 0);
  write_file(dir.path() / "parts.csv", parts_list_csv(fixture_parts()));
  const std::string csv = (dir.path() / "parts.csv").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"update into a FIFO",
       {"update", "--from", mirror.url(), "--catalogue", fifo.string()},
       "ERROR: catalogue " + fifo.string() + " is a FIFO, not a regular file\n"},
      {"update from a folder whose archive is a FIFO",
       {"update", "--from", with_fifo_zip.string(), "--catalogue", catalogue()},
       "ERROR: update from " + (with_fifo_zip / "cache.zip").string() + ": " + (with_fifo_zip / "cache.zip").string() +
           " is a FIFO, not a regular file\n"},
      {"update from a folder with a FIFO for a volume",
       {"update", "--from", with_fifo_volume.string(), "--catalogue", catalogue()},
       "ERROR: update from " + (with_fifo_volume / "cache.zip").string() + ": " +
           (with_fifo_volume / "cache.z02").string() + " is a FIFO, not a regular file\n"},
      {"import into a FIFO",
       {"import", csv, "--catalogue", fifo.string()},
       "ERROR: catalogue " + fifo.string() + " is a FIFO, not a regular file\n"},
      {"import into a device",
       {"import", csv, "--catalogue", device.string()},
       "ERROR: catalogue " + device.string() + " is a character device, not a regular file\n"},
      {"serve a FIFO",
       {"serve", "--port", "0", "--catalogue", fifo.string()},
       "ERROR: open catalogue " + fifo.string() + " is a FIFO, not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppProcess run(c.args, env());
    auto status = run.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still waiting: " << run.err();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(run.err(), c.says);
  }
  struct stat st {};
  EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_FALSE(fs::exists(catalogue()));
}

// Scratch folders have names no other run can have (in a container every run may be process 1),
// and what killed runs left is removed at the next start, unless a live run holds it.
TEST_F(UpdateFaults, WhatKilledRunsLeftGoesAndALiveRunsStays) {
  publish(many_parts(300));
  const fs::path left_by_old = fs::path(cache()) / "update-1", left_by_dead = fs::path(cache()) / "unpack-k1LLed";
  const fs::path live = fs::path(cache()) / "unpack-a1ive0";
  for (const auto& folder : {left_by_old, left_by_dead, live}) write_file(folder / "cache.sqlite3", "half a dump");
  int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto r = update();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(left_by_old));
  EXPECT_FALSE(fs::exists(left_by_dead));
  EXPECT_TRUE(fs::exists(live / "cache.sqlite3"));
  ::close(held);
  fs::remove_all(live);
  expect_no_scratch();
}

// The name of the file inside an archive comes from outside: on a terminal its escape sequences
// (a window title, a screen clear) never reach it, through the progress label or anywhere else.
TEST_F(UpdateFaults, EscapesInANameNeverReachTheTerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  const fs::path folder = dir.path() / "named";
  const std::string name = "\x1b]0;pwned\x07parts\x1b[2J.csv";
  write_file(folder / name, parts_list_csv(fixture_parts()));
  util::ProcessOptions po;
  po.cwd = folder.string();
  auto zipped = util::run_process({"zip", "-q", "parts.zip", name}, po);
  ASSERT_TRUE(zipped && zipped->succeeded()) << (zipped ? zipped->err : zipped.error());
  auto shown = in_terminal("import " + (folder / "parts.zip").string() + " --catalogue " + catalogue(), 80, env());
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  EXPECT_EQ(shown.out.find("\x1b]"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("\x1b[2J"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\a'), std::string::npos) << shown.out;
}

// A file in an archive that is not a dump is named as the archive holds it (its scratch copy is
// gone), and the catalogue in use is said to be unchanged.
TEST_F(UpdateFaults, AnArchiveOfSomethingElseIsNamedByItsFile) {
  import_fixture();
  const fs::path folder = dir.path() / "other";
  write_file(folder / "README.txt", "not a catalogue\n");
  util::ProcessOptions po;
  po.cwd = folder.string();
  auto zipped = util::run_process({"zip", "-q", "readme.zip", "README.txt"}, po);
  ASSERT_TRUE(zipped && zipped->succeeded());
  const std::string archive = (folder / "readme.zip").string();
  auto r = run_derevu({"import", archive, "--catalogue", catalogue()}, env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: import " + archive + ": its file README.txt is not a JLCPCB catalogue dump"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("; " + catalogue() + " is unchanged\n")) << r.err;
  EXPECT_EQ(r.err.find(cache()), std::string::npos) << r.err;
  EXPECT_EQ(catalogue_parts(), fixture_parts().size());
  expect_no_scratch();
}

// Stopped while it unpacks (a volume that is a pipe holds it half-way, so the test knows where it
// stands without timing it): the scratch folder goes and the interruption is said as such.
TEST_F(UpdateFaults, InterruptedWhileUnpacking) {
  const fs::path folder = publish(many_parts(3000));
  const std::string second = read_file(folder / "cache.z02");
  fs::remove(folder / "cache.z02");
  ASSERT_EQ(mkfifo((folder / "cache.z02").c_str(), 0644), 0);
  std::atomic<bool> release{false};
  std::thread writer([&] {
    int fd = -1;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (fd < 0 && std::chrono::steady_clock::now() < give_up && !release) {
      fd = ::open((folder / "cache.z02").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(5ms);
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    (void)!::write(fd, second.data(), second.size() / 2);
    while (!release) std::this_thread::sleep_for(5ms);
    ::close(fd);
  });
  std::vector<std::string> volumes;
  for (std::size_t i = 1; i < volumes_of(folder); ++i) volumes.push_back((folder / volume(i)).string());
  volumes.push_back((folder / "cache.zip").string());
  util::InterruptGuard guard;
  std::optional<std::expected<catalogue::UnpackedDump, catalogue::ImportError>> done;
  std::thread unpacking([&] { done.emplace(catalogue::unpack_dump(volumes, cache(), catalogue())); });
  const bool half_way = wait_until([&] {
    std::error_code ec;
    for (const auto& work : fs::directory_iterator(cache(), ec)) {
      if (fs::file_size(work.path() / "cache.sqlite3", ec) > 0 && !ec) return true;
    }
    return false;
  });
  EXPECT_TRUE(half_way);
  pthread_kill(unpacking.native_handle(), SIGINT);
  unpacking.join();
  release = true;
  writer.join();
  ASSERT_TRUE(done.has_value());
  ASSERT_FALSE(done->has_value());
  EXPECT_TRUE(done->error().is_interrupted()) << done->error().text;
  EXPECT_EQ(entries_in(cache()), 0u);
}

}  // namespace
}  // namespace derevu::testing
