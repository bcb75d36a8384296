// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_keys.h"

#include <cstdio>

namespace torvisk::platform::cluster::internal {

// Escapes the slash and the percent sign too, so different inputs stay different and no name can
// reach into another's keys: "a/b" becomes "a%2Fb".
std::string EscapeKeyPart(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first key after all those with the prefix: "w/" gives "w0". Trailing 0xFF bytes cannot be
// raised, so they are dropped and the byte before them is.
std::string PrefixEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    unsigned char last = static_cast<unsigned char>(end.back());
    if (last < 0xFF) {
      end.back() = static_cast<char>(last + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');  // every key
}

SemKeys KeysFor(const std::string& user, SemKind kind, const std::string& canonical) {
  const char* letter = kind == SemKind::kMutex ? "m" : kind == SemKind::kEvent ? "e" : "s";
  SemKeys keys;
  // The closing slash keeps the keys of "ab" out of a range over "a".
  keys.base = "/torvisk/" + EscapeKeyPart(user) + "/" + letter + "/" + EscapeKeyPart(canonical) + "/";
  keys.openers = keys.base + "o/";
  keys.waiters = keys.base + "w/";
  keys.holder = keys.base + "h";
  keys.state = keys.base + "v";
  keys.lease = keys.base + "l";
  return keys;
}

std::string LeaseHex(int64_t lease) {
  char text[32];
  // Zero-padded to a fixed width: 255 gives 00000000000000ff.
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(lease));
  return text;
}

}  // namespace torvisk::platform::cluster::internal
