// The one line a measurement is printed as, for the Wine benchmarks, the soak and the
// responsiveness test alike: "FIGURE <name> <value> <unit>", one figure a line, the name
// without spaces. bench/run_benchmarks.sh and bench/run_soak.sh read these lines.
#pragma once
#include <cstdio>

namespace porvane {

inline void PrintFigure(const char* name, double value, const char* unit) {
  std::printf("FIGURE %s %.2f %s\n", name, value, unit);
  std::fflush(stdout);
}

}  // namespace porvane
