#pragma once
// The catalogue and its word index as a pair of files. The catalogue's `meta` table names the
// build it belongs to (a random build id, also in the index's header), and the index lives beside
// the catalogue under a name that carries that id. An import puts the new index in place first and
// renames the catalogue over the old one last: that rename switches the pair at once, and a reader
// of either catalogue finds the index of its own build.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/words/word_index.hpp"

namespace derevu::catalogue {

using BuildId = std::array<std::uint8_t, 16>;

/// A new random build id.
BuildId new_build_id();
/// The id as 32 lowercase hexadecimal digits, and back (nothing for any other text).
std::string build_id_text(const BuildId& id);
std::optional<BuildId> parse_build_id(std::string_view text);

/// The word index of the catalogue at `catalogue` built as `id`: `<catalogue>.words-<id>`.
std::string word_index_path(const std::string& catalogue, const BuildId& id);

/// A fresh name for a word index in the temporary directory (for catalogues built into memory).
std::string temporary_word_index_path();

/// Opens the word index at `path` and checks that it belongs to the build `id`. Fails with a
/// sentence for the user when the file is missing, damaged or of another build.
std::expected<std::unique_ptr<WordIndex>, std::string> open_word_index(const std::string& path, const BuildId& id);

/// Removes the word indexes beside `catalogue` of builds other than `keep` (left by the catalogues
/// it replaced); returns how many.
std::size_t remove_other_word_indexes(const std::string& catalogue, const BuildId& keep);

}  // namespace derevu::catalogue
