// SPDX-License-Identifier: MIT
#include "frame/variable_pool.h"

#include <string>

#include "frame/rexx_host.h"
#include "frame/text.h"

namespace torvisk {

// Each function fills one SHVBLOCK on the stack, passes it to RexxVariablePool and returns a
// result based on the pool's code. Names are copied first, because the block takes a writable
// pointer. The set folds its name to upper case but the fetch does not, so a variable set as "abc"
// is fetched as "ABC".
uint32_t SetRexxVariable(std::string_view name, std::string_view value) {
  std::string upper = ToUpperAscii(name);
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvname.strptr = upper.data();
  block.shvname.strlength = upper.size();
  block.shvnamelen = upper.size();
  // The pool only reads the value of a set.
  block.shvvalue.strptr = const_cast<char*>(value.data());
  block.shvvalue.strlength = value.size();
  block.shvvaluelen = value.size();
  block.shvcode = RXSHV_SET;
  block.shvret = 0;
  return static_cast<uint32_t>(RexxVariablePool(&block));
}

uint32_t FetchRexxVariable(std::string_view name, char* buffer, size_t size, size_t* length) {
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || size == 0) return RXSHV_TRUNC;
  std::string copy(name);
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvname.strptr = copy.data();
  block.shvname.strlength = copy.size();
  block.shvnamelen = copy.size();
  // Regina reports a value as truncated unless it fits with room for a NUL.
  block.shvvalue.strptr = buffer;
  block.shvvalue.strlength = size;
  block.shvvaluelen = size;
  block.shvcode = RXSHV_FETCH;
  block.shvret = 0;
  uint32_t rc = static_cast<uint32_t>(RexxVariablePool(&block));
  // A value that fills the buffer leaves no byte for the NUL: with size 8, 7 bytes fit and 8 give
  // RXSHV_TRUNC.
  if (rc == 0 && block.shvvalue.strlength < size) buffer[block.shvvalue.strlength] = '\0';
  else if (rc == 0) rc = RXSHV_TRUNC;
  if (rc == 0 && length != nullptr) *length = block.shvvalue.strlength;
  return rc;
}

}  // namespace torvisk
