#pragma once
// Recognising a JLCPCB catalogue dump by its content and opening the reader of its layout.
#include <expected>
#include <memory>
#include <string>

#include "catalogue/import/dump_source.hpp"

namespace derevu::catalogue {

/// Opens a dump and recognises its layout by content: an SQLite file whose `meta` says
/// "source-db-v2", an SQLite file with a `components` table, or a text whose first line is the
/// parts-list header. Anything but a regular file (a directory, a FIFO, a device) is refused
/// without waiting on it. `stop`, when given, is asked during the long queries of an SQLite dump
/// and ends them as an interruption. Error texts say what the file is not.
std::expected<std::unique_ptr<DumpSource>, std::string> open_dump(const std::string& path,
                                                                  const StopRequested& stop = {});

}  // namespace derevu::catalogue
