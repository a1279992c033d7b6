#pragma once
// What the tests of `derevu update` share: a dump generated from the fixture parts, split with
// `zip -s` into volumes and published on a loopback mirror, and the update run against it with a
// home, a cache and a catalogue of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/mirror.hpp"
#include "support/run.hpp"

namespace derevu::testing {

/// `count` parts made from the fixture parts, each with its own number, part number and words, so
/// that the dump does not compress to nothing and spans several 64 kB volumes.
std::vector<FixturePart> many_parts(int count);

/// How many entries the folder holds (0 when it does not exist).
std::size_t entries_in(const std::filesystem::path& dir);

/// Waits until `done` holds, or gives up after `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

/// A way an update fails: how the mirror (or the disk) is made to fail it, and what its error says.
struct FailureCase {
  std::string name;
  std::function<void()> arrange;
  Env env;
  std::string says;
};

class PublishedDump : public ::testing::Test {
 protected:
  /// Writes the parts as a source-db-v2 dump, splits it with `zip -s 64k` in a folder of its own
  /// and serves that folder from the mirror (replacing what it served). The folder's path.
  std::filesystem::path publish(const std::vector<FixturePart>& parts);
  std::size_t volumes_of(const std::filesystem::path& folder) const { return entries_in(folder); }

  /// HOME, XDG_CACHE_HOME and XDG_DATA_HOME in the test's folder.
  Env env() const;
  /// `derevu update --from MIRROR --catalogue CATALOGUE` and `extra`, with `env()` and `more`.
  util::ProcessResult update(std::vector<std::string> extra = {}, Env more = {});
  std::string catalogue() const { return (dir.path() / "cat" / "catalogue.db").string(); }
  std::string cache() const { return (dir.path() / "cache" / "derevu").string(); }

  /// The catalogue in place: how many parts it holds (0 when it does not open).
  std::uint64_t catalogue_parts() const;
  /// The first catalogue, from the fixture parts, imported as a user would.
  void import_fixture();
  /// Nothing left behind but the catalogue and what the last update kept beside it.
  void expect_no_scratch() const;
  /// A failed update from the mirror: status 1, its error line saying `says` and that the catalogue
  /// in use (the fixture parts, `import_fixture`) is unchanged, which it is, and no scratch file.
  void expect_failed_and_unchanged(const util::ProcessResult& r, const std::string& says) const;
  /// Interrupts a running update from the mirror while it downloads (SIGINT): it must end with
  /// status 1 saying the catalogue in use (the fixture parts) is unchanged, which it is, and that
  /// what came down is kept for the next run, with the command that goes on from it.
  void interrupt_and_expect_downloads_kept(AppProcess& running) const;
  std::uint64_t dump_bytes() const { return dump_bytes_; }

  TempDir dir;
  Mirror mirror;

 private:
  int published_ = 0;
  std::uint64_t dump_bytes_ = 0;
};

}  // namespace derevu::testing
