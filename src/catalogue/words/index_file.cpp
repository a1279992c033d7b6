/*
 * Names, checks and cleans up word index files tied to one build of a catalogue. A build id is 16
 * random bytes, written as 32 lowercase hex digits, and the index of the catalogue at path P built
 * as id X is the file P.words-X. open_word_index adds the build check to WordIndex::open.
 * remove_other_word_indexes deletes the files of that exact name shape whose id is not the kept
 * one.
 */
#include "catalogue/words/index_file.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <vector>

namespace derevu::catalogue {

namespace {

constexpr std::string_view words_infix = ".words-";
constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

BuildId new_build_id() {
  std::random_device random;
  BuildId id{};
  // Each draw gives 32 bits, spread over four bytes lowest first, so 16 bytes take four draws.
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const std::uint32_t r = random();
    for (std::size_t j = 0; j < 4; ++j) id[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  return id;
}

std::string build_id_text(const BuildId& id) {
  std::string out;
  out.reserve(id.size() * 2);
  for (auto b : id) {
    // High nibble first: byte 0xa5 gives "a5".
    out.push_back(hex_digits[b >> 4]);
    out.push_back(hex_digits[b & 15]);
  }
  return out;
}

std::optional<BuildId> parse_build_id(std::string_view text) {
  BuildId id{};
  // Only exactly 32 characters are accepted, and uppercase digits fail because hex_value reads
  // only lowercase.
  if (text.size() != id.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string word_index_path(const std::string& catalogue, const BuildId& id) {
  return catalogue + std::string(words_infix) + build_id_text(id);
}

std::string temporary_word_index_path() {
  // The process id and this counter keep names apart across processes and across calls in one
  // process.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return (dir / ("derevu-words-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))).string();
}

std::expected<std::unique_ptr<WordIndex>, std::string> open_word_index(const std::string& path, const BuildId& id) {
  auto index = WordIndex::open(path);
  if (!index) return std::unexpected(index.error());
  if ((*index)->header().build_id != id) {
    return std::unexpected("the word index " + path + " belongs to another build of the catalogue");
  }
  return index;
}

std::size_t remove_other_word_indexes(const std::string& catalogue, const BuildId& keep) {
  namespace fs = std::filesystem;
  const fs::path path(catalogue);
  // A bare file name means the catalogue is in the current directory.
  const std::string dir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  const std::string prefix = path.filename().string() + std::string(words_infix);
  const std::string kept = fs::path(word_index_path(catalogue, keep)).filename().string();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  // Names are collected first and unlinked only after closedir, so the directory is not changed
  // while readdir walks it.
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Only names of the exact shape: a catalogue whose own name goes on past the infix is another.
    if (name.size() != prefix.size() + 32 || !name.starts_with(prefix) || name == kept) continue;
    // The 32 characters after the prefix must parse as an id, so a name such as P.words- followed
    // by other text is left alone.
    if (parse_build_id(std::string_view(name).substr(prefix.size()))) doomed.push_back(name);
  }
  ::closedir(d);
  std::size_t removed = 0;
  for (const auto& name : doomed) {
    // A failed unlink is neither counted nor reported.
    if (::unlink((dir + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace derevu::catalogue
