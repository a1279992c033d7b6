#include "catalogue/import/row_store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "catalogue/words/varint.hpp"
#include "util/write.hpp"

namespace derevu::catalogue {

namespace {

// A row's first byte is its count of values; each value a byte of its kind, then for a number its
// zigzag varint, for text its size as a varint and its bytes.
constexpr std::uint8_t null_value = 0, integer_value = 1, text_value = 2;

std::string io_error(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

// The count fits the first byte: a varint of one byte holds up to 127.
static_assert(StoredRow::max_columns < 0x80);

void RowEncoder::counted() { buffer_[0] = static_cast<char>(static_cast<std::uint8_t>(buffer_[0]) + 1); }

void RowEncoder::null() {
  buffer_.push_back(static_cast<char>(null_value));
  counted();
}

void RowEncoder::integer(std::int64_t value) {
  buffer_.push_back(static_cast<char>(integer_value));
  auto u = static_cast<std::uint64_t>(value);
  put_varint(buffer_, (u << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
  counted();
}

void RowEncoder::text(std::string_view value) {
  buffer_.push_back(static_cast<char>(text_value));
  put_varint(buffer_, value.size());
  buffer_.append(value);
  counted();
}

bool StoredRow::read(std::string_view bytes) {
  count_ = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  bool ok = true;
  const std::uint64_t count = checked_varint(p, end, ok);
  if (!ok || count > max_columns) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (p >= end) return false;
    Value& value = values_[i];
    std::uint64_t v = 0;
    switch (*p++) {
      case null_value:
        value.kind = Kind::Null;
        break;
      case integer_value:
        v = checked_varint(p, end, ok);
        if (!ok) return false;
        value.kind = Kind::Integer;
        value.integer = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
        break;
      case text_value:
        v = checked_varint(p, end, ok);
        if (!ok || v > static_cast<std::uint64_t>(end - p)) return false;
        value.kind = Kind::Text;
        value.text = {reinterpret_cast<const char*>(p), static_cast<std::size_t>(v)};
        p += v;
        break;
      default:
        return false;
    }
  }
  count_ = count;
  return true;
}

std::int64_t StoredRow::int64(std::size_t column) const {
  return column < count_ && values_[column].kind == Kind::Integer ? values_[column].integer : 0;
}

std::optional<std::int64_t> StoredRow::optional_int64(std::size_t column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::string_view StoredRow::text(std::size_t column) const {
  return column < count_ && values_[column].kind == Kind::Text ? values_[column].text : std::string_view();
}

std::expected<std::shared_ptr<RowStore>, std::string> RowStore::create(const std::string& path) {
  int fd = -1;
  std::string name = path;
  if (path.empty()) {
    std::error_code ec;
    name = std::filesystem::temp_directory_path(ec).string();
    if (ec) name = "/tmp";
    fd = ::open(name.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error("create a scratch file in", name, errno));
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error("create", path, errno));
    ::unlink(path.c_str());
  }
  return std::shared_ptr<RowStore>(new RowStore(fd, std::move(name)));
}

RowStore::~RowStore() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), mapped_);
  if (fd_ >= 0) ::close(fd_);
}

// A locator: the shelf (10 bits: the writer, then the group), the chunk within the shelf (38
// bits), where the row starts in the chunk (16 bits; a row starts within a chunk's first
// `chunk_bytes`).
constexpr int shelf_shift = 54, chunk_shift = 16;
constexpr std::uint64_t chunk_mask = (std::uint64_t{1} << (shelf_shift - chunk_shift)) - 1;
constexpr unsigned groups = 512;  // `stock_group` gives at most 1 + 62 * 8 + 7
constexpr unsigned shelves = RowStore::writers * groups;
static_assert(shelves <= (1u << (64 - shelf_shift)));
static_assert(RowStore::chunk_bytes <= (std::size_t{1} << chunk_shift));

unsigned stock_group(std::int64_t stock) {
  if (stock <= 0) return 0;
  const auto s = static_cast<std::uint64_t>(stock);
  const int top = std::bit_width(s) - 1;
  // The three bits after the leading one: eight groups to a doubling.
  const auto eighth = static_cast<unsigned>(top >= 3 ? (s >> (top - 3)) & 7 : (s << (3 - top)) & 7);
  return 1 + static_cast<unsigned>(top) * 8 + eighth;  // at most 1 + 62 * 8 + 7
}

RowStore::RowStore(int fd, std::string path) : fd_(fd), path_(std::move(path)), open_(shelves), chunks_(shelves) {}

std::expected<std::uint64_t, std::string> RowStore::append(unsigned writer, unsigned group, std::string_view row) {
  const unsigned shelf = std::min(writer, writers - 1) * groups + std::min(group, groups - 1);
  std::string& chunk = open_[shelf];
  if (!chunk.empty() && chunk.size() + row.size() > chunk_bytes) {
    if (auto ok = write_chunk(shelf); !ok) return std::unexpected(ok.error());
  }
  // The chunk's number is the count of the shelf's chunks written: only this writer adds to it.
  const std::uint64_t at =
      (std::uint64_t{shelf} << shelf_shift) | ((chunks_[shelf].size() & chunk_mask) << chunk_shift) | chunk.size();
  chunk.append(row);
  // A row of a chunk's size or more has a chunk of its own.
  if (chunk.size() >= chunk_bytes) {
    if (auto ok = write_chunk(shelf); !ok) return std::unexpected(ok.error());
  }
  return at;
}

std::expected<void, std::string> RowStore::write_chunk(unsigned shelf) {
  std::string& chunk = open_[shelf];
  std::lock_guard lock(write_);
  if (auto failed = util::write_all(fd_, chunk)) return std::unexpected(io_error("write", path_, *failed));
  chunks_[shelf].push_back(written_);
  written_ += chunk.size();
  chunk.clear();
  return {};
}

std::expected<void, std::string> RowStore::seal() {
  for (unsigned shelf = 0; shelf < open_.size(); ++shelf) {
    if (open_[shelf].empty()) continue;
    if (auto ok = write_chunk(shelf); !ok) return ok;
  }
  std::vector<std::string>().swap(open_);
  if (written_ == 0) return {};
  void* map = ::mmap(nullptr, written_, PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return std::unexpected(io_error("map", path_, errno));
  map_ = static_cast<const char*>(map);
  mapped_ = written_;
  return {};
}

std::string_view RowStore::from(std::uint64_t locator) const {
  const auto shelf = static_cast<std::size_t>(locator >> shelf_shift);
  const auto chunk = static_cast<std::size_t>((locator >> chunk_shift) & chunk_mask);
  if (map_ == nullptr || shelf >= chunks_.size() || chunk >= chunks_[shelf].size()) return {};
  const std::uint64_t offset = chunks_[shelf][chunk] + (locator & 0xffff);
  if (offset >= mapped_) return {};
  return {map_ + offset, mapped_ - offset};
}

void RowStore::prefetch(std::uint64_t locator) const {
  // A row is a few hundred bytes; the processor follows on by itself past the lines asked for.
  constexpr std::size_t lines = 8, line = 64;
  std::string_view row = from(locator);
  for (std::size_t at = 0; at < std::min(row.size(), lines * line); at += line) __builtin_prefetch(row.data() + at);
}

void RowStore::note_read(std::uint64_t locator, std::uint64_t& previous) const {
  const std::uint64_t chunk = locator >> chunk_shift;
  if (chunk == previous >> chunk_shift) return;
  previous = locator;
  if (moves_.fetch_add(1) + 1 < release_chunks) return;
  moves_.store(0);
  if (map_ != nullptr) ::madvise(const_cast<char*>(map_), mapped_, MADV_DONTNEED);
}

}  // namespace derevu::catalogue
