// SPDX-License-Identifier: MIT
// ChecksumString and ChecksumFile: additive checksums for scripts.
#include <string>
#include <string_view>

#include "frame/number_reader.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "platform/file_read.h"
#include "util/checksum.h"
#include "util/file_checksum.h"

namespace {

constexpr uint32_t kMsgChecksumStringUsage = 1100;
constexpr uint32_t kMsgBitCountRange = 1102;
constexpr uint32_t kMsgChecksumFileUsage = 1110;
constexpr uint32_t kMsgReadMode = 1112;
constexpr uint32_t kMsgCannotOpen = 18;

// Zero-based argument positions; position 0 is the text or the file name. The mode is read by
// ChecksumFile alone, which is why it takes up to four arguments and ChecksumString up to three.
constexpr size_t kStartArg = 1;
constexpr size_t kBitsArg = 2;
constexpr size_t kModeArg = 3;

// Without a start value the sum begins at 0. Since addition wraps modulo 2^32, the 32-bit result
// of one piece can be given as the start of the next, and the end result equals the sum over both
// pieces.
uint32_t StartValue(const torvisk::Args& args) {
  return args.given(kStartArg) ? torvisk::ReadUnsignedDecimal(args.view(kStartArg)) : 0;
}

// The bit count, or 0 when the given text is out of range.
uint32_t BitCount(const torvisk::Args& args) {
  // 32 bits make MaskSum return the sum unchanged.
  if (!args.given(kBitsArg)) return 32;
  uint32_t bits = torvisk::ReadUnsignedDecimal(args.view(kBitsArg));
  // A typed 0 and anything above 32 both come out as 0, so the callers' single test for 0 keeps
  // MaskSum within its range of 1 to 32.
  return bits > 32 ? 0 : bits;
}

// Masks once, after all bytes are added: a sum of 511 with 8 bits is returned as the text "255".
uint32_t ReturnSum(PRXSTRING result, uint32_t sum, uint32_t bits) {
  return torvisk::SetReturnString(result, std::to_string(torvisk::MaskSum(sum, bits)));
}

}  // namespace

TORVISK_FUNCTION(CHECKSUMSTRING, ChecksumString) {
  if (args.count() == 0 || args.count() > 3)
    return torvisk::ReportError(result, kMsgChecksumStringUsage, {name});
  uint32_t start = StartValue(args);
  uint32_t bits = BitCount(args);
  if (bits == 0)
    return torvisk::ReportError(result, kMsgBitCountRange, {name, args.text(kBitsArg).c_str()});
  std::string_view text = args.view(0);
  uint32_t sum = torvisk::AddBytes(start, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
  return ReturnSum(result, sum, bits);
}

TORVISK_FUNCTION(CHECKSUMFILE, ChecksumFile) {
  if (args.count() == 0 || args.count() > 4)
    return torvisk::ReportError(result, kMsgChecksumFileUsage, {name});
  // A name holding a NUL byte names no file: its C string would be another path.
  std::string path = args.text(0);
  // Checked before the numbers are read, so a name that is no regular file gets the usage message
  // even when the bit count is wrong too.
  if (path.size() != args.length(0) || !DosPathIsRegularFile(path.c_str()))
    return torvisk::ReportError(result, kMsgChecksumFileUsage, {name});
  uint32_t start = StartValue(args);
  uint32_t bits = BitCount(args);
  if (bits == 0)
    return torvisk::ReportError(result, kMsgBitCountRange, {name, args.text(kBitsArg).c_str()});
  torvisk::ReadMode mode = torvisk::ReadMode::kBinary;
  if (args.given(kModeArg)) {
    // The first letter decides, in either case: "text" and "T" select the same mode.
    char first = args.view(kModeArg)[0];
    if (first == 't' || first == 'T') {
      mode = torvisk::ReadMode::kText;
    } else if (first != 'b' && first != 'B') {
      return torvisk::ReportError(result, kMsgReadMode, {name, args.text(kModeArg).c_str()});
    }
  }
  uint32_t sum = 0;
  torvisk::FileStage failed = torvisk::FileStage::kNone;
  uint32_t rc = torvisk::ChecksumOfFile(path.c_str(), mode, start, &sum, &failed);
  // A file that opened but could not be read to its end shows the read's code.
  if (rc != NO_ERROR)
    return torvisk::ReportError(result, kMsgCannotOpen, {name, path.c_str()},
                                failed == torvisk::FileStage::kRead ? rc : 0);
  return ReturnSum(result, sum, bits);
}
