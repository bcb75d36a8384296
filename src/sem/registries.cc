#include "sem/registries.h"

#include <memory>
#include <new>

#include "sem/handle_strings.h"
#include "sem/mutex16.h"
#include "sem/mutex32.h"

namespace torvisk {
namespace {

constexpr uint32_t kBucketCount = 30;

void DestroyMutex(MutexSemaphore* mutex) { delete mutex; }
void FreeEventRecord(EventRecord* record) { delete record; }

std::unique_ptr<MutexMap> mutexTable;
std::unique_ptr<EventMap> eventTable;
uint32_t nextMutexHandle = 0;
uint32_t nextEventHandle = 0;

MutexSemaphore* NewMutex(MutexKind kind) {
  if (kind == MutexKind::k32Bit) return new (std::nothrow) Mutex32();
  return new (std::nothrow) Mutex16();
}

}  // namespace

void StartSemaphoreRegistries() {
  mutexTable = std::make_unique<MutexMap>(kBucketCount, DestroyMutex);
  eventTable = std::make_unique<EventMap>(kBucketCount, FreeEventRecord);
  nextMutexHandle = 0;
  nextEventHandle = 0;
}

void EndSemaphoreRegistries() {
  eventTable.reset();
  mutexTable.reset();
}

const MutexMap* MutexTable() { return mutexTable.get(); }
const EventMap* EventTable() { return eventTable.get(); }

MutexSemaphore* RegisterMutex(MutexKind kind, PRXSTRING result, uint32_t* number) {
  if (!mutexTable) return nullptr;
  std::unique_ptr<MutexSemaphore> mutex(NewMutex(kind));
  if (!mutex || mutexTable->insertOrReplace(nextMutexHandle, mutex.get()) == nullptr)
    return nullptr;
  *number = nextMutexHandle++;
  FormatMutexHandle(result, *number);
  return mutex.release();
}

EventRecord* RegisterEvent(PRXSTRING result, uint32_t* number) {
  if (!eventTable) return nullptr;
  std::unique_ptr<EventRecord> record(new (std::nothrow) EventRecord());
  if (!record || eventTable->insertOrReplace(nextEventHandle, record.get()) == nullptr)
    return nullptr;
  *number = nextEventHandle++;
  FormatEventHandle(result, *number);
  return record.release();
}

MutexSemaphore* LookupMutex(std::string_view handle) {
  uint32_t number = 0;
  if (!mutexTable || !ParseHandleNumber(handle, "SP", &number)) return nullptr;
  MutexMap::Node* node = mutexTable->find(number);
  return node ? node->value : nullptr;
}

EventRecord* LookupEvent(std::string_view handle) {
  uint32_t number = 0;
  if (!eventTable || !ParseHandleNumber(handle, "EV", &number)) return nullptr;
  EventMap::Node* node = eventTable->find(number);
  return node ? node->value : nullptr;
}

bool IsValidMutexHandle(std::string_view handle) { return LookupMutex(handle) != nullptr; }
bool IsValidEventHandle(std::string_view handle) { return LookupEvent(handle) != nullptr; }

void RemoveMutexNumber(uint32_t number) {
  if (mutexTable) mutexTable->remove(number);
}

void RemoveEventNumber(uint32_t number) {
  if (eventTable) eventTable->remove(number);
}

void RemoveMutex(std::string_view handle) {
  uint32_t number = 0;
  if (ParseHandleNumber(handle, "SP", &number)) RemoveMutexNumber(number);
}

void RemoveEvent(std::string_view handle) {
  uint32_t number = 0;
  if (ParseHandleNumber(handle, "EV", &number)) RemoveEventNumber(number);
}

void CloseAllMutexes() {
  if (!mutexTable) return;
  // A fresh walk after every removal: never advance over a removed node.
  for (auto it = mutexTable->begin(); it != mutexTable->end(); it = mutexTable->begin()) {
    uint32_t number = it.key();
    mutexTable->remove(number);
  }
}

void CloseAllEvents() {
  if (!eventTable) return;
  for (auto it = eventTable->begin(); it != eventTable->end(); it = eventTable->begin()) {
    uint32_t number = it.key();
    if (it.value() != nullptr) it.value()->close();
    eventTable->remove(number);
  }
}

}  // namespace torvisk
