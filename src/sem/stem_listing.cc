// SPDX-License-Identifier: MIT
// SemMGetAllSems and SemEGetAllSems: the semaphores the process holds
// through the package, listed into a stem in the registry's walk order.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/variable_pool.h"
#include "sem/handle_strings.h"
#include "sem/registries.h"

namespace torvisk {
namespace {

// Members 1..N hold the handle strings, <stem><i>.NAME the names, and
// <stem>0 the count, set last. The stem text is used as given; the
// variable pool's results are not looked at.
class StemWriter {
 public:
  explicit StemWriter(std::string stem) : stem_(std::move(stem)) {}

  void add(const std::string& handle, const char* semName) {
    std::string member = stem_ + std::to_string(++count_);
    SetRexxVariable(member, handle);
    SetRexxVariable(member + ".NAME", semName ? semName : "");
  }

  void finish() { SetRexxVariable(stem_ + "0", std::to_string(count_)); }

 private:
  std::string stem_;
  unsigned long count_ = 0;
};

uint32_t ListMutexes(const char* function, const Args& args, PRXSTRING result) {
  if (args.count() != 1 || args.holdsNul(0)) return ReportError(result, 190, {function});
  StemWriter writer(args.text(0));
  if (const MutexMap* table = MutexTable()) {
    for (auto it = table->begin(); it != table->end(); ++it)
      if (it.value() != nullptr) writer.add(MutexHandleString(it.key()), it.value()->name());
  }
  writer.finish();
  return SetReturnString(result, "0");
}

uint32_t ListEvents(const char* function, const Args& args, PRXSTRING result) {
  if (args.count() != 1 || args.holdsNul(0)) return ReportError(result, 190, {function});
  StemWriter writer(args.text(0));
  if (const EventMap* table = EventTable()) {
    for (auto it = table->begin(); it != table->end(); ++it)
      if (it.value() != nullptr) writer.add(EventHandleString(it.key()), it.value()->nameText());
  }
  writer.finish();
  return SetReturnString(result, "0");
}

}  // namespace
}  // namespace torvisk

TORVISK_FUNCTION(SEMMGETALLSEMS, SemMGetAllSems) { return torvisk::ListMutexes(name, args, result); }

TORVISK_FUNCTION(SEMEGETALLSEMS, SemEGetAllSems) { return torvisk::ListEvents(name, args, result); }
