// SPDX-License-Identifier: MIT
// The arguments of one external-function call, as the package reads them.
//
// The host marks an omitted argument with a null strptr. Functions never see
// that pointer: an omitted argument reads as an empty text everywhere, and
// omitted() tells the two apart where a function cares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/rexx_host.h"

namespace torvisk {

class Args {
 public:
  Args(ULONG count, const RXSTRING* argv) : count_(argv ? count : 0), argv_(argv) {}

  size_t count() const { return count_; }

  // Present: passed with a non-null text of non-zero length.
  bool given(size_t i) const {
    return i < count_ && argv_[i].strptr != nullptr && argv_[i].strlength != 0;
  }
  // Omitted: beyond the count, or passed without any text.
  bool omitted(size_t i) const { return i >= count_ || argv_[i].strptr == nullptr; }

  // The argument's bytes with their full length; empty when omitted.
  std::string_view view(size_t i) const {
    if (omitted(i)) return {};
    return std::string_view(argv_[i].strptr, argv_[i].strlength);
  }
  size_t length(size_t i) const { return view(i).size(); }

  // True when the argument holds a NUL byte. Where it names something (a
  // semaphore, a stem, a file, a URL) or lists keywords, its C string would
  // be another text: such an argument is refused, never cut.
  bool holdsNul(size_t i) const { return view(i).find('\0') != std::string_view::npos; }

  // A NUL-terminated copy, for services that take C strings. The text ends
  // at its first NUL byte, as a C string does.
  std::string text(size_t i) const {
    std::string_view v = view(i);
    return std::string(v.substr(0, v.find('\0')));
  }

 private:
  size_t count_;
  const RXSTRING* argv_;
};

}  // namespace torvisk
