// SPDX-License-Identifier: MIT
#include "sem/name_rules.h"

#include <string_view>

#include "frame/text.h"

namespace torvisk {
namespace {

// A separator at 0 and at `prefix.size() + 1` around the prefix letters,
// at least one character after it, and the other separator nowhere.
bool FollowsRule(const char* name, std::string_view prefix) {
  if (name == nullptr) return false;
  std::string_view text(name);
  size_t second = prefix.size() + 1;
  if (text.size() <= second + 1) return false;
  char separator = text[0];
  if (separator != '\\' && separator != '/') return false;
  if (text[second] != separator) return false;
  char other = separator == '\\' ? '/' : '\\';
  if (text.find(other) != std::string_view::npos) return false;
  return EqualsIgnoringCase(text.substr(1, prefix.size()), prefix);
}

}  // namespace

bool FollowsSem32NameRule(const char* name) {
  return FollowsRule(name, "SEM32") && std::string_view(name).back() != name[0];
}

bool FollowsSem16NameRule(const char* name) { return FollowsRule(name, "SEM"); }

}  // namespace torvisk
