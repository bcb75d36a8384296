// SPDX-License-Identifier: MIT
// The benchmark table in markdown: every program prints its rows, and
// appends them to the file named by TORVISK_BENCH_TABLE when that is set
// (tools/run-benchmarks.sh collects them into one table).
//
// Columns: figure | what is timed | TORVISK | reference | ratio, where the
// ratio is TORVISK's cost per operation over the reference's (below 1.00x
// TORVISK is faster), for rates as much as for times.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline void TableRow(const std::string& figure, const std::string& timed, const std::string& ours,
                     const std::string& reference, const std::string& ratio) {
  std::string row =
      "| " + figure + " | " + timed + " | " + ours + " | " + reference + " | " + ratio + " |\n";
  std::fputs(row.c_str(), stdout);
  std::fflush(stdout);
  if (const char* path = std::getenv("TORVISK_BENCH_TABLE"); path != nullptr && *path != '\0') {
    if (FILE* f = std::fopen(path, "a")) {
      std::fputs(row.c_str(), f);
      std::fclose(f);
    }
  }
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A time in the unit that suits it.
inline std::string Duration(double seconds) {
  if (!(seconds > 0)) return "n/a";
  if (seconds < 1e-6) return Format("%.0f ns", seconds * 1e9);
  if (seconds < 1e-3) return Format("%.2f µs", seconds * 1e6);
  if (seconds < 1) return Format("%.1f ms", seconds * 1e3);
  return Format("%.2f s", seconds);
}

// Events per second, in thousands or millions.
inline std::string Rate(double perSecond, const char* unit) {
  if (!(perSecond > 0)) return "n/a";
  std::string text = perSecond >= 1e6 ? Format("%.2f M", perSecond / 1e6)
                                      : Format("%.1f k", perSecond / 1e3);
  return text + unit;
}

// Cost over reference cost; both as times per operation.
inline std::string Ratio(double oursCost, double referenceCost) {
  if (!(oursCost > 0) || !(referenceCost > 0) || !std::isfinite(oursCost) ||
      !std::isfinite(referenceCost))
    return "n/a";
  return Format("%.2fx", oursCost / referenceCost);
}

}  // namespace bench
