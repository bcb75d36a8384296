// SPDX-License-Identifier: MIT
#include "sem/registries.h"

#include <memory>
#include <new>

#include "sem/handle_strings.h"
#include "sem/script_mutex16.h"
#include "sem/script_mutex32.h"

namespace torvisk {
namespace {

// Keeps the process's two handle-number maps, one of mutex objects and one of event records,
// behind a single pointer that is null before start and after end. Registering stores a new object
// under the next number and writes its handle string to the caller's result; lookups and removals
// by text parse that string back to the number. The maps own what they store, so callers get
// borrowed pointers that die with the entry.
constexpr uint32_t kBucketCount = 30;

// Deletes through the virtual destructor, so the kind's own destructor runs and closes a semaphore
// still open.
void DestroyMutex(ScriptMutex* mutex) { delete mutex; }
void FreeEventRecord(EventRecord* record) { delete record; }

// Built by module start and destroyed by module end, never by the static
// destructors of process exit, which run before module end and would leave
// module end nothing to close. Events go before mutexes (member order).
struct Registries {
  MutexMap mutexes{kBucketCount, DestroyMutex};
  EventMap events{kBucketCount, FreeEventRecord};
  uint32_t nextMutexHandle = 0;
  uint32_t nextEventHandle = 0;
};
Registries* registries = nullptr;

ScriptMutex* NewMutex(platform::SemKind kind) {
  switch (kind) {
    case platform::SemKind::kMutex: return new (std::nothrow) ScriptMutex32();
    case platform::SemKind::kSystem16: return new (std::nothrow) ScriptMutex16();
    case platform::SemKind::kEvent: break;
  }
  return nullptr;
}

}  // namespace

void StartSemaphoreRegistries() {
  // A second start keeps the maps and counters already there. If memory runs out the pointer stays
  // null, and registering and lookups then return null.
  if (registries == nullptr) registries = new (std::nothrow) Registries();
}

void EndSemaphoreRegistries() {
  Registries* ending = registries;
  // Cleared before the delete, so a call arriving while the maps are torn down sees no registry
  // instead of a dying one.
  registries = nullptr;
  delete ending;
}

const MutexMap* MutexTable() { return registries ? &registries->mutexes : nullptr; }
const EventMap* EventTable() { return registries ? &registries->events : nullptr; }

ScriptMutex* RegisterMutex(platform::SemKind kind, PRXSTRING result, uint32_t* number) {
  if (!registries) return nullptr;
  std::unique_ptr<ScriptMutex> mutex(NewMutex(kind));
  // The counter moves only after a successful insert: at 3, a failure leaves it at 3 and frees the
  // object, a success hands out 3 and leaves 4.
  if (!mutex || registries->mutexes.insertOrReplace(registries->nextMutexHandle, mutex.get()) ==
                    nullptr)
    return nullptr;
  *number = registries->nextMutexHandle++;
  FormatMutexHandle(result, *number);
  return mutex.release();
}

EventRecord* RegisterEvent(PRXSTRING result, uint32_t* number) {
  if (!registries) return nullptr;
  std::unique_ptr<EventRecord> record(new (std::nothrow) EventRecord());
  if (!record || registries->events.insertOrReplace(registries->nextEventHandle, record.get()) ==
                     nullptr)
    return nullptr;
  *number = registries->nextEventHandle++;
  FormatEventHandle(result, *number);
  // The map owns the record from here on.
  return record.release();
}

ScriptMutex* LookupMutex(std::string_view handle) {
  uint32_t number = 0;
  if (!registries || !ParseHandleNumber(handle, "SP", &number)) return nullptr;
  MutexMap::Node* node = registries->mutexes.find(number);
  return node ? node->value : nullptr;
}

EventRecord* LookupEvent(std::string_view handle) {
  uint32_t number = 0;
  if (!registries || !ParseHandleNumber(handle, "EV", &number)) return nullptr;
  EventMap::Node* node = registries->events.find(number);
  return node ? node->value : nullptr;
}

void RemoveMutexNumber(uint32_t number) {
  if (registries) registries->mutexes.remove(number);
}

void RemoveEventNumber(uint32_t number) {
  if (registries) registries->events.remove(number);
}

void RemoveMutex(std::string_view handle) {
  uint32_t number = 0;
  if (ParseHandleNumber(handle, "SP", &number)) RemoveMutexNumber(number);
}

void RemoveEvent(std::string_view handle) {
  uint32_t number = 0;
  if (ParseHandleNumber(handle, "EV", &number)) RemoveEventNumber(number);
}

}  // namespace torvisk
