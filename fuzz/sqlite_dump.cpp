// A small SQLite dump as the import reads it: the bytes written to a file, recognised by
// `open_dump` (layout, tables, columns), every row listed by the first pass and read in full by the
// second. SQLite's own parsing of a damaged file is SQLite's (fuzzed on its own); this reaches the
// reader's handling of whatever a file can hold: odd schemas, types, prices and extras.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_open.hpp"
#include "catalogue/record.hpp"

using namespace derevu::catalogue;

namespace {

const std::string& dump_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/derevu-fuzz-dump-" +
           std::to_string(getpid()) + ".sqlite3";
  }();
  return path;
}

bool write_dump(const std::uint8_t* data, std::size_t size) {
  int fd = ::open(dump_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!write_dump(data, size)) return 0;
  auto source = open_dump(dump_path(), [] { return false; });
  if (!source) return 0;
  KeyList list;
  RowProblems problems;
  if (!(*source)->scan(list, problems, [](std::uint64_t) { return true; })) return 0;
  std::vector<RowKey>& keys = list.keys;
  if (keys.size() > 2000) keys.resize(2000);
  PartRecord part;
  for (const RowKey& key : keys) {
    auto read = (*source)->read(key, part, problems);
    if (!read) break;
    if (*read) {
      (void)index_document(part);
      if (decode_prices(encode_prices(part.prices)).size() != part.prices.size()) __builtin_trap();
    }
  }
  return 0;
}
