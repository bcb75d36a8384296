// SPDX-License-Identifier: MIT
#include "frame/rexx_function.h"

#include "platform/sem/sem_call_bound.h"

namespace torvisk {

ULONG RunFunctionBody(FunctionBody body, PCSZ name, ULONG argc, PRXSTRING argv,
                      PRXSTRING result) noexcept {
  try {
    // One bound for all the cluster round trips of this call.
    platform::SemCallScope bound;
    Args args(argc, argv);
    return body(name ? name : "", args, result);
  } catch (...) {
    // Out of memory, most likely: an incorrect call with an empty value.
    if (result != nullptr) {
      if (result->strptr != nullptr && result->strlength > 0) result->strptr[0] = '\0';
      result->strlength = 0;
    }
    return 40;
  }
}

}  // namespace torvisk
