// SPDX-License-Identifier: MIT
#include "util/file_checksum.h"

#include <memory>
#include <new>

#include "platform/file_read.h"
#include "util/checksum.h"
#include "util/text_mode_transform.h"

namespace torvisk {
namespace {

// One owner for an open file.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile() {
    if (file_ != kNoFile) DosClose(file_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  uint32_t Open(const char* path) { return DosOpenForReading(path, &file_); }
  // Bytes read into the buffer; 0 at the end of the file or on an error,
  // whose code error() keeps.
  size_t Read(unsigned char* buffer, size_t size) {
    uint32_t actual = 0;
    if (uint32_t rc = DosRead(file_, buffer, static_cast<uint32_t>(size), &actual); rc != NO_ERROR) {
      error_ = rc;
      return 0;
    }
    return actual;
  }
  uint32_t error() const { return error_; }

 private:
  HFILE file_ = kNoFile;
  uint32_t error_ = NO_ERROR;
};

// The block buffers: one for reading, one for text-mode output (a byte
// larger). Without memory for full blocks, small ones on the stack serve.
class BlockBuffers {
 public:
  BlockBuffers()
      : heap_(new (std::nothrow) unsigned char[2 * kChecksumBlockSize + 1]),
        in_(heap_ ? heap_.get() : fallback_),
        out_(heap_ ? heap_.get() + kChecksumBlockSize : fallback_ + kFallbackSize),
        size_(heap_ ? kChecksumBlockSize : kFallbackSize) {}

  unsigned char* in() const { return in_; }
  unsigned char* out() const { return out_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kFallbackSize = 8192;
  std::unique_ptr<unsigned char[]> heap_;
  unsigned char fallback_[2 * kFallbackSize + 1];
  unsigned char* in_;
  unsigned char* out_;
  size_t size_;
};

}  // namespace

uint32_t ChecksumOfFile(const char* path, ReadMode mode, uint32_t start, uint32_t* sum,
                       FileStage* failed) {
  FileStage unused;
  if (failed == nullptr) failed = &unused;
  *sum = start;
  *failed = FileStage::kOpen;
  ReadOnlyFile file;
  if (uint32_t rc = file.Open(path); rc != NO_ERROR) return rc;
  *failed = FileStage::kRead;
  BlockBuffers buffers;
  uint32_t total = start;
  if (mode == ReadMode::kBinary) {
    while (size_t n = file.Read(buffers.in(), buffers.size()))
      total = AddBytes(total, buffers.in(), n);
  } else {
    TextModeTransform transform;
    while (size_t n = file.Read(buffers.in(), buffers.size()))
      total = AddBytes(total, buffers.out(), transform.Feed(buffers.in(), n, buffers.out()));
    total = AddBytes(total, buffers.out(), transform.Finish(buffers.out()));
  }
  // A sum of part of the file is no sum of the file.
  if (file.error() != NO_ERROR) return file.error();
  *failed = FileStage::kNone;
  *sum = total;
  return NO_ERROR;
}

}  // namespace torvisk
