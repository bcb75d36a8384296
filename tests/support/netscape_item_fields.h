// SPDX-License-Identifier: MIT
// A browser request item read back as the browser reads it, for the tests
// and the fuzz harness of the items the package builds from a URL.
#pragma once

#include <string>
#include <vector>

namespace torvisk::test {

// The item's fields: split at commas, except inside a field that begins
// with a quote, which runs to its closing quote with \x standing for x.
inline std::vector<std::string> NetscapeItemFields(const std::string& item) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == ',') {
      fields.emplace_back();
    } else if (item[i] == '"' && fields.back().empty()) {
      for (++i; i < item.size() && item[i] != '"'; ++i) {
        if (item[i] == '\\' && i + 1 < item.size()) ++i;
        fields.back() += item[i];
      }
    } else {
      fields.back() += item[i];
    }
  }
  return fields;
}

}  // namespace torvisk::test
