// SPDX-License-Identifier: MIT
#include "frame/rexx_function.h"

namespace torvisk {

ULONG RunFunctionBody(FunctionBody body, PCSZ name, ULONG argc, PRXSTRING argv,
                      PRXSTRING result) noexcept {
  try {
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
