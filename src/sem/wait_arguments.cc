// SPDX-License-Identifier: MIT
#include "sem/wait_arguments.h"

#include <cstdio>

#include "frame/number_reader.h"

namespace torvisk {

uint32_t ReadTimeoutArgument(const std::string& text) {
  return ReadNumber(text, NumberBase::kPrefixed).Unsigned32();
}

void ShowWaitingText(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // Someone watching the script sees the text before the wait begins.
  std::fflush(stdout);
}

}  // namespace torvisk
