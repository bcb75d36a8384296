// SPDX-License-Identifier: MIT
// The per-process registries of the semaphores that scripts hold: handle
// number to mutex object (both kinds) and to event record. Numbers count up
// per kind from 0 and are never given again within the process.
//
// The registries take no lock: every call uses them on its own thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/rexx_host.h"
#include "platform/sem/sem_names.h"
#include "sem/event_record.h"
#include "sem/hash_map.h"
#include "sem/script_mutex.h"

namespace torvisk {

// A map keyed by handle number; a number is its own hash.
template <typename V>
class HandleMap : public HashMap<uint32_t, V> {
 public:
  using HashMap<uint32_t, V>::HashMap;
  uint32_t hash(const uint32_t& key) const override { return key; }
};

using MutexMap = HandleMap<ScriptMutex*>;
using EventMap = HandleMap<EventRecord*>;

// Build and destroy the registries (module start and end).
void StartSemaphoreRegistries();
void EndSemaphoreRegistries();
// Module end, before the registries go: every semaphore a script still has
// open is closed, so each goes with its last holder (see
// CloseSemaphoresAtExit).
void CloseSemaphoreRegistries();

// The registries for walking; null before start and after end.
const MutexMap* MutexTable();
const EventMap* EventTable();

// A new object of the kind (SemKind::kMutex: 32-bit, kSystem16: 16-bit),
// not yet open, entered under the next number, whose handle string becomes
// the call's value. Null when memory cannot be had: nothing is stored or
// written and the number is not spent. *number receives the number used.
ScriptMutex* RegisterMutex(platform::SemKind kind, PRXSTRING result, uint32_t* number);
EventRecord* RegisterEvent(PRXSTRING result, uint32_t* number);

// The object that a handle text names, or null when the text is not a
// handle of the kind or names no entry.
ScriptMutex* LookupMutex(std::string_view handle);
EventRecord* LookupEvent(std::string_view handle);

// Drop an entry; a mutex object is destroyed (closing its semaphore if
// open), an event record is freed without closing its semaphore.
void RemoveMutex(std::string_view handle);
void RemoveEvent(std::string_view handle);
void RemoveMutexNumber(uint32_t number);
void RemoveEventNumber(uint32_t number);

// Empty a registry, closing every semaphore; a close that fails does not
// keep its entry.
void CloseAllMutexes();
void CloseAllEvents();

}  // namespace torvisk
