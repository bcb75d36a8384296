// SPDX-License-Identifier: MIT
// What a soak round counts, and the violations it found.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace torvisk::soak {

struct Figures {
  // Kept in print order; every counter is named here once.
  std::map<std::string, uint64_t> counts;

  uint64_t& operator[](const std::string& name) { return counts[name]; }
  void Add(const Figures& other);
  // "name=value ..." and back, to carry figures out of a pid namespace.
  std::string Serialise() const;
  static bool Parse(const std::string& text, Figures* out);
};

// The figures printed last, in this order, whether counted or not.
extern const char* const kHeadlineFigures[];

// Reports one violation on standard error (the first few of each round in
// full, the rest only counted) and counts it in figures["violations"].
class Violations {
 public:
  Violations(std::string round, Figures* figures) : round_(std::move(round)), figures_(figures) {}
  void Report(const std::string& what);

 private:
  std::string round_;
  Figures* figures_;
  int printed_ = 0;
};

// Serialises output of rounds that run at the same time.
std::mutex& OutputMutex();

}  // namespace torvisk::soak
