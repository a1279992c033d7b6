// derevu-params: what the import reads from each part of a dump, and how well, against a set of
// labels checked by hand (bench/params.sh runs it on the real sample).
//
// DUMP may also be the fixture of real rows, tests/fixtures/realdata/parts.jsonl: its rows from other
// sources than the shared sample, held out while the reading was developed.
//
//   derevu-params DUMP                         one JSON line per part: its number, kind, category,
//                                              description, attributes and the parameters read
//   derevu-params DUMP --sample KIND N         N parts of a kind (resistor, capacitor, mosfet...),
//                                              drawn at random (the same for the same dump), to be
//                                              labelled: number, kind, description and attributes,
//                                              nothing read
//   derevu-params DUMP --truth LABELS          the figure table: for each parameter, how many parts
//                                              of its kinds it was read for (coverage), and for the
//                                              labelled parts that state it, how many read right
//
// LABELS holds one part a line: its number, then name=value for each parameter labelled, the value
// the part states (a number in base units: 0.1 for 100mA, 1e-07 for 100nF; a word, lower case, for a
// word parameter) or "-" when it states none: "C25804 r=10000 tol=1 p=0.1 v=75 tc=100ppm". "#"
// starts a comment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/import/dump_open.hpp"
#include "catalogue/params.hpp"
#include "util/json.hpp"

using namespace derevu;
using namespace derevu::catalogue;

namespace {

std::string_view kind_name(PartKind kind) {
  switch (kind) {
    case PartKind::Resistor:
      return "resistor";
    case PartKind::Capacitor:
      return "capacitor";
    case PartKind::Inductor:
      return "inductor";
    case PartKind::Mosfet:
      return "mosfet";
    case PartKind::Bjt:
      return "bjt";
    case PartKind::Zener:
      return "zener";
    case PartKind::Diode:
      return "diode";
    case PartKind::Regulator:
      return "regulator";
    case PartKind::Crystal:
      return "crystal";
    case PartKind::Tvs:
      return "tvs";
    case PartKind::Other:
      break;
  }
  return "other";
}

// The kinds of part a parameter is measured over: where it defines the part (a resistance for a
// resistor, Vds for a MOSFET). "Anything else" is left out: its values mean too many things.
std::vector<PartKind> kinds_of(Param p) {
  using K = PartKind;
  switch (p) {
    case Param::Resistance:
      return {K::Resistor};
    case Param::Capacitance:
      return {K::Capacitor};
    case Param::Inductance:
    case Param::Current:
      return {K::Inductor};
    case Param::Tolerance:
      return {K::Resistor, K::Capacitor, K::Inductor};
    case Param::Power:
      return {K::Resistor, K::Mosfet, K::Bjt, K::Zener, K::Diode, K::Tvs};
    case Param::Voltage:
      return {K::Resistor, K::Capacitor};
    case Param::InputVoltage:
    case Param::OutputVoltage:
    case Param::OutputCurrent:
      return {K::Regulator};
    case Param::Vds:
    case Param::DrainCurrent:
    case Param::RdsOn:
      return {K::Mosfet};
    case Param::ReverseVoltage:
      return {K::Diode, K::Tvs};
    case Param::ZenerVoltage:
      return {K::Zener};
    case Param::Vce:
    case Param::CollectorCurrent:
      return {K::Bjt};
    case Param::ForwardCurrent:
      return {K::Diode};
    case Param::Frequency:
      return {K::Crystal};
    case Param::TemperatureCoefficient:
      return {K::Capacitor, K::Resistor};
    case Param::Polarity:
      return {K::Mosfet, K::Bjt};
  }
  return {};
}

struct Row {
  PartRecord part;
  PartKind kind = PartKind::Other;
  Parameters params;
};

// The test fixture of real rows (tests/fixtures/realdata/parts.jsonl): one JSON object a line, the
// rows a source named other than the shared sample only when `held_out`.
std::expected<std::vector<Row>, std::string> read_fixture(const std::string& path, bool held_out) {
  std::ifstream in(path);
  if (!in) return std::unexpected("cannot read " + path);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    auto j = util::parse_json(line);
    if (!j || !j->is_object()) return std::unexpected("bad line in " + path);
    if (held_out && (*j)["source"].get<std::string>().starts_with("shared real sample")) continue;
    Row row;
    row.part.lcsc = (*j)["lcsc"].get<std::int64_t>();
    row.part.category = (*j)["category"].get<std::string>();
    row.part.subcategory = (*j)["subcategory"].get<std::string>();
    row.part.description = (*j)["description"].get<std::string>();
    row.part.attributes = (*j)["attributes"].get<std::string>();
    row.kind = part_kind(row.part.category, row.part.subcategory);
    read_parameters(row.part, row.kind, row.params);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<Row>, std::string> read_dump(const std::string& path) {
  // The real rows that were not looked at while the reading was developed (see bench/params.sh).
  if (path.ends_with("parts.jsonl")) return read_fixture(path, true);
  auto source = open_dump(path);
  if (!source) return std::unexpected(source.error());
  KeyList keys;
  RowProblems problems;
  if (auto ok = (*source)->scan(keys, problems, [](std::uint64_t) { return true; }); !ok) {
    return std::unexpected(ok.error().text);
  }
  std::sort(keys.keys.begin(), keys.keys.end(), [](const RowKey& a, const RowKey& b) { return a.lcsc < b.lcsc; });
  std::vector<Row> rows;
  for (const RowKey& key : keys.keys) {
    Row row;
    auto got = (*source)->read(key, row.part, problems);
    if (!got) return std::unexpected(got.error());
    if (!*got) continue;
    row.kind = part_kind(row.part.category, row.part.subcategory);
    read_parameters(row.part, row.kind, row.params);
    rows.push_back(std::move(row));
  }
  return rows;
}

util::Json part_json(const Row& row, bool with_parameters) {
  util::Json j{{"lcsc", "C" + std::to_string(row.part.lcsc)},
               {"kind", std::string(kind_name(row.kind))},
               {"category", row.part.category + " / " + row.part.subcategory},
               {"description", row.part.description},
               {"attributes", row.part.attributes}};
  if (with_parameters) j["parameters"] = parameters_json(row.params);
  return j;
}

// A stable shuffle: the order of a hash of each part's number.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

int sample(const std::vector<Row>& rows, std::string_view kind, std::size_t n) {
  std::vector<const Row*> pool;
  for (const auto& row : rows) {
    if (kind_name(row.kind) == kind) pool.push_back(&row);
  }
  std::sort(pool.begin(), pool.end(), [&](const Row* a, const Row* b) {
    return mix(static_cast<std::uint64_t>(a->part.lcsc)) < mix(static_cast<std::uint64_t>(b->part.lcsc));
  });
  for (std::size_t i = 0; i < pool.size() && i < n; ++i)
    std::cout << util::compact_json(part_json(*pool[i], false)) << '\n';
  return 0;
}

struct Label {
  std::string value;  // "-": the part states none
};

bool same(const ParameterValue& read, const std::string& truth) {
  if (parameter_info(read.param).unit.empty()) return read.text == truth;
  char* end = nullptr;
  double number = std::strtod(truth.c_str(), &end);
  if (end == truth.c_str()) return false;
  return std::fabs(read.number - number) <= 1e-9 * std::max(std::fabs(number), 1e-30) ||
         std::fabs(read.number - number) < 1e-15;
}

int score(const std::vector<Row>& rows, const std::string& labels_path) {
  std::ifstream in(labels_path);
  if (!in) {
    std::cerr << "cannot read " << labels_path << '\n';
    return 1;
  }
  std::map<std::pair<std::int64_t, Param>, Label> labels;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string number, pair;
    fields >> number;
    if (number.size() < 2 || number[0] != 'C') {
      std::cerr << "bad label line: " << line << '\n';
      return 1;
    }
    while (fields >> pair) {
      auto eq = pair.find('=');
      auto p = eq == std::string::npos ? std::nullopt : parameter_named(pair.substr(0, eq));
      if (!p) {
        std::cerr << "bad label " << pair << " in: " << line << '\n';
        return 1;
      }
      labels[{std::stoll(number.substr(1)), *p}] = Label{pair.substr(eq + 1)};
    }
  }
  std::map<std::int64_t, const Row*> by_number;
  for (const auto& row : rows) by_number[row.part.lcsc] = &row;
  std::cout << "| parameter | kinds | parts | read for | coverage | labelled | stating it | read right | accuracy | "
               "read where none is stated |\n|---|---|---|---|---|---|---|---|---|---|\n";
  int wrong_total = 0;
  for (const auto& info : parameter_table()) {
    auto kinds = kinds_of(info.param);
    std::size_t parts = 0, read = 0;
    for (const auto& row : rows) {
      if (std::find(kinds.begin(), kinds.end(), row.kind) == kinds.end()) continue;
      ++parts;
      if (row.params.find(info.param)) ++read;
    }
    std::size_t labelled = 0, stating = 0, right = 0, extra = 0;
    for (const auto& [key, label] : labels) {
      if (key.second != info.param) continue;
      auto it = by_number.find(key.first);
      if (it == by_number.end()) {
        std::cerr << "labelled part C" << key.first << " is not in the dump\n";
        continue;
      }
      ++labelled;
      const ParameterValue* got = it->second->params.find(info.param);
      if (label.value == "-") {
        if (got) {
          ++extra;
          std::cerr << info.name << " C" << key.first << ": read " << got->text << " where none is stated\n";
        }
        continue;
      }
      ++stating;
      if (got && same(*got, label.value)) {
        ++right;
      } else {
        ++wrong_total;
        std::cerr << info.name << " C" << key.first << ": read " << (got ? got->text : std::string("nothing"))
                  << ", labelled " << label.value << "  | " << it->second->part.description << '\n';
      }
    }
    std::string kinds_text;
    for (auto k : kinds) kinds_text += (kinds_text.empty() ? "" : ", ") + std::string(kind_name(k));
    char coverage[16] = "—", accuracy[16] = "—";
    if (parts > 0) std::snprintf(coverage, sizeof coverage, "%.0f %%", 100.0 * read / parts);
    if (stating > 0) std::snprintf(accuracy, sizeof accuracy, "%.1f %%", 100.0 * right / stating);
    std::cout << "| `" << info.name << "` | " << kinds_text << " | " << parts << " | " << read << " | " << coverage
              << " | " << labelled << " | " << stating << " | " << right << " | " << accuracy << " | " << extra
              << " |\n";
  }
  return wrong_total == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    std::cerr << "usage: derevu-params DUMP [--sample KIND N | --truth LABELS]\n";
    return 2;
  }
  auto rows = read_dump(argv[1]);
  if (!rows) {
    std::cerr << "derevu-params: " << rows.error() << '\n';
    return 1;
  }
  if (argc == 2) {
    for (const auto& row : *rows) std::cout << util::compact_json(part_json(row, true)) << '\n';
    return 0;
  }
  std::string option = argv[2];
  if (option == "--sample" && argc == 5) return sample(*rows, argv[3], static_cast<std::size_t>(std::stoul(argv[4])));
  if (option == "--truth" && argc == 4) return score(*rows, argv[3]);
  std::cerr << "usage: derevu-params DUMP [--sample KIND N | --truth LABELS]\n";
  return 2;
}
