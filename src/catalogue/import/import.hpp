#pragma once
// Building a catalogue file from a dump and putting it in place of the old one, shared by
// `derevu import` and `derevu update`: the new file is written beside the target under a scratch
// name and renamed over it only once it is complete and synced, so the catalogue in use is never
// damaged, whatever happens.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_source.hpp"

namespace derevu::catalogue {

/// The options of `derevu import`, filled by the command line.
struct ImportArgs {
  /// The dump to read (a SQLite file or a CSV parts list).
  std::string source;
  /// Catalogue file to build; absent means the user's default catalogue path.
  std::optional<std::string> catalogue;
};

/// `derevu import`: builds the catalogue file from a JLCPCB catalogue dump.
std::expected<void, std::string> run_import(const ImportArgs& args);

/// One import: which dump, recorded as what, into which file.
struct ImportJob {
  std::string dump;    ///< the dump file to read (SQLite or CSV)
  std::string shown;   ///< how messages name the dump ("import SHOWN: …")
  std::string source;  ///< what the catalogue records as its source (an absolute path or a URL)
  std::string target;  ///< the catalogue file to write or replace
  /// Asked first with the rows the dump holds once they are counted (the first pass: the most
  /// parts it can give, so that a dump far too small is refused before the long part of the work),
  /// then with the new catalogue's counts just before it replaces the target; an error text refuses
  /// the replacement. Absent: always accepted.
  std::function<std::expected<void, std::string>(const BuildCounts&)> accept;
  /// How messages name the file `dump` when it is not what the user gave (the file unpacked from
  /// an archive into a scratch folder: its name in the archive); empty: `dump` itself.
  std::string dump_named;
};

/// What an import built.
struct ImportReport {
  BuildCounts counts;
  RowProblems problems;
  std::string layout;
  std::string note;       ///< the dump reader's note (e.g. "transcoded from GB18030"), or empty
  std::string dump_date;  ///< the dump's own date (ISO 8601), or empty
  std::string built;      ///< when the catalogue was built (ISO 8601), as it records it
  double seconds = 0;
};

/// Builds `job.target` from `job.dump` as described above, with its progress on standard error (a
/// bar on a terminal, a plain line now and then otherwise), and stops cleanly on SIGINT, SIGTERM or
/// SIGHUP. On any failure the scratch files are removed and the target is left as it was; the error
/// text says so ("import interrupted; T is unchanged"). Prints nothing but the progress.
std::expected<ImportReport, std::string> import_dump(const ImportJob& job);

/// The `WARN:` lines of an import, one each: rows skipped (how many, with the first reason as an
/// example), rows the dump no longer lists (how many, with one part number), parts kept without
/// their attributes. None when there were none.
void warn_row_problems(const RowProblems& problems);

/// "1,234 parts (1,000 in stock, 12 categories)".
std::string counts_text(const BuildCounts& counts);

}  // namespace derevu::catalogue
