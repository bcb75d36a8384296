// What module start and end do with the semaphore registries. Start builds
// both registries (30 buckets, numbers from 0); end destroys the event
// registry, then the mutex registry. CloseAllMutexes runs before the end.
#pragma once

namespace torvisk {

void StartSemaphoreRegistries();
void CloseAllMutexes();
void EndSemaphoreRegistries();

}  // namespace torvisk
