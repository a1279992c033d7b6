// How long `derevu bom` takes for a 200-line BOM against a remote backend, with one, four and eight
// lines looked up at once. The backend is a real `derevu serve` on loopback; each request is held
// for DELAY_MS more before its answer is used, standing in for the round trip to a distant service.
// bench/bom.sh starts the backend and runs this.
//
//   derevu_bench_bom BACKEND_URL [DELAY_MS (default 150)] [LINES (default 200)]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/client.hpp"
#include "bom/check.hpp"

int main(int argc, char** argv) {
  using namespace derevu;
  if (argc < 2) {
    std::fprintf(stderr, "usage: derevu_bench_bom BACKEND_URL [DELAY_MS] [LINES]\n");
    return 2;
  }
  const std::string url = argv[1];
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 150;
  const int count = argc > 3 ? std::atoi(argv[3]) : 200;

  // A board's mix: parts by JLCPCB number, ICs by their part number, passives by value and footprint.
  struct Template {
    const char* value;
    const char* footprint;
    const char* lcsc;
  } templates[] = {
      {"100n", "Capacitor_SMD:C_0603_1608Metric", ""},
      {"10k", "Resistor_SMD:R_0603_1608Metric", ""},
      {"STM32F103C8T6", "LQFP-48", "C8734"},
      {"AMS1117-3.3", "Package_TO_SOT_SMD:SOT-223-3_TabPin2", ""},
      {"22p", "Capacitor_SMD:C_0603_1608Metric", ""},
      {"CH340C", "SOP-16", "C84681"},
      {"5.1k", "Resistor_SMD:R_0603_1608Metric", ""},
      {"Red", "LED_SMD:LED_0603_1608Metric", ""},
      {"8MHz", "Crystal:Crystal_SMD_3225-4Pin_3.2x2.5mm", ""},
      {"10u", "Capacitor_SMD:C_0805_2012Metric", ""},
  };
  std::vector<bom::BomLine> lines;
  for (int i = 0; i < count; ++i) {
    const auto& t = templates[i % (sizeof templates / sizeof templates[0])];
    bom::BomLine line;
    line.line = static_cast<std::size_t>(i + 2);
    line.designators = {"X" + std::to_string(i + 1)};
    line.quantity = 1;
    line.value = t.value;
    line.footprint = t.footprint;
    line.lcsc = t.lcsc;
    lines.push_back(std::move(line));
  }

  std::atomic<int> requests{0};
  bom::AskBackend ask = [&](const util::Json& body) {
    ++requests;
    auto answer = backend::post_action(url, body, backend::Wording::CommandLine);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return answer;
  };
  std::printf("%d BOM lines, %d ms added to each request\n", count, delay_ms);
  double one_line_at_a_time = 0;
  for (std::size_t in_flight : {std::size_t{1}, std::size_t{4}, std::size_t{8}}) {
    requests = 0;
    const auto start = std::chrono::steady_clock::now();
    auto report = bom::check_bom(lines, {}, bom::CheckOptions{}, ask, in_flight);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) {
      std::fprintf(stderr, "check failed: %s\n", report.error().c_str());
      return 1;
    }
    if (in_flight == 1) one_line_at_a_time = seconds;
    std::printf("%zu in flight: %6.2f s  (%d requests, %.1fx faster than one at a time)%s\n", in_flight, seconds,
                requests.load(), one_line_at_a_time / seconds,
                in_flight == bom::lines_in_flight ? "  <- derevu bom" : "");
  }
  return 0;
}
