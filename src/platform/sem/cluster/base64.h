// SPDX-License-Identifier: MIT
// Base64 (standard alphabet, padded), the gateway's form for keys and values.
#pragma once

#include <cstdint>
#include <string>

namespace torvisk::platform::cluster::internal {

std::string Base64Encode(const std::string& bytes);
// False when the text is not base64.
bool Base64Decode(const std::string& text, std::string* bytes);

}  // namespace torvisk::platform::cluster::internal
