// SPDX-License-Identifier: MIT
#include "soak_figures.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace torvisk::soak {

// Counters live in a map keyed by name, so rounds can be summed, written as text and read back
// without a fixed list of names. Violations adds to the same counters and shares one output lock
// with the other rounds of the process.
const char* const kHeadlineFigures[] = {"kills",  "claims",    "takeovers",  "timeouts",
                                        "lines",  "leftovers", "violations", nullptr};

void Figures::Add(const Figures& other) {
  for (const auto& [name, value] : other.counts) counts[name] += value;
}

std::string Figures::Serialise() const {
  std::string text;
  for (const auto& [name, value] : counts) {
    if (!text.empty()) text += ' ';
    text += name + '=' + std::to_string(value);
  }
  return text;
}

bool Figures::Parse(const std::string& text, Figures* out) {
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    // Values are added to what is there: 'kills=2 kills=3' gives 5. Items read before a malformed
    // one stay in out.
    out->counts[item.substr(0, eq)] += std::strtoull(item.c_str() + eq + 1, nullptr, 10);
  }
  return true;
}

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

void Violations::Report(const std::string& what) {
  ++(*figures_)["violations"];
  constexpr int kPrintedPerRound = 12;
  std::lock_guard<std::mutex> lock(OutputMutex());
  if (printed_ < kPrintedPerRound)
    std::fprintf(stderr, "VIOLATION [%s] %s\n", round_.c_str(), what.c_str());
  else if (printed_ == kPrintedPerRound)
    std::fprintf(stderr, "VIOLATION [%s] (further violations of this round only counted)\n",
                 round_.c_str());
  // Counting goes on past the limit, so the notice appears once, at the thirteenth report.
  ++printed_;
  std::fflush(stderr);
}

}  // namespace torvisk::soak
