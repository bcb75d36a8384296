// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/base64.h"

namespace torvisk::platform::cluster::internal {
namespace {

// Converts between bytes and Base64 text by regrouping 8-bit bytes into 6-bit values. The encoder
// works on groups of three bytes and pads the last one; the decoder just collects bits and emits a
// byte whenever eight are there, so it also takes text without padding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // The URL-safe '-' and '_' are accepted too, though the encoder writes '+' and '/'.
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned casts a byte above 0x7F could sign-extend over its neighbours.
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string* bytes) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int s = Sextet(c);
    if (s < 0) return false;
    v = (v << 6) | static_cast<uint32_t>(s);
    bits += 6;
    // For "TQ==", T is 19 and Q is 16: 12 bits with value 1232, whose top 8 give 77, 'M'. The 4
    // bits left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace torvisk::platform::cluster::internal
