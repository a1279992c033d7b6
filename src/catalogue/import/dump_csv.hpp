#pragma once
// The CSV parts list as a dump: its rows read in place, each text that is not UTF-8 read in the
// encoding it fits (GB18030, the encoding JLCPCB published the list in, or Windows-1252) as its rows
// are read, and a file in UTF-16 read as UTF-8 first.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/import/dump_source.hpp"
#include "catalogue/import/file_bytes.hpp"

namespace derevu::catalogue {

/// A parts list read from a file in memory, which the source keeps. The error says why the first line
/// is not the parts-list header (e.g. "the header lacks ...").
std::expected<std::unique_ptr<DumpSource>, std::string> parts_list_source(std::unique_ptr<FileBytes> file);

/// A parts list held in memory (the text must outlive the source), UTF-8; null when the text does
/// not start with the parts-list header.
std::unique_ptr<DumpSource> parts_list_text_source(std::string_view text);

}  // namespace derevu::catalogue
