// SPDX-License-Identifier: MIT
// The DDE transport as a peer can feed it: any datagram is read as a frame
// or refused as broken, never more; a frame read is the one sent; the
// names of an initiate and the blocks of a message are used only when they
// lie inside what was received.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dde/dde_wire.h"
#include "platform/dde/pm_types.h"

namespace {

using torvisk::dde::Frame;
using torvisk::dde::ReceiveStatus;

// One connected pair for the whole run, as the transport uses them.
int* Pair() {
  static int fds[2] = {-1, -1};
  if (fds[0] < 0) FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
  return fds;
}

void CheckNames(const std::vector<unsigned char>& payload) {
  std::string app, topic;
  std::vector<unsigned char> rest;
  if (!torvisk::dde::DecodeNames(payload, &app, &topic, &rest)) return;
  FUZZ_CHECK(app.find('\0') == std::string::npos && topic.find('\0') == std::string::npos);
  FUZZ_CHECK(app.size() + topic.size() + 2 + rest.size() == payload.size());
  std::vector<unsigned char> again = torvisk::dde::EncodeNames(
      app, topic, rest.empty() ? nullptr : rest.data(), rest.size());
  FUZZ_CHECK(again == payload);
}

void CheckBlock(const std::vector<unsigned char>& payload) {
  // In an allocation of exactly its size, so a read past it is seen.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[payload.size()]);
  if (!payload.empty()) std::memcpy(bytes.get(), payload.data(), payload.size());
  if (!torvisk::dde::IsWellFormedDdeBlock(bytes.get(), payload.size())) return;
  DDESTRUCT head;
  FUZZ_CHECK(payload.size() >= sizeof head);
  std::memcpy(&head, bytes.get(), sizeof head);
  const uint64_t size = payload.size();
  FUZZ_CHECK(head.offszItemName >= sizeof head && head.offszItemName < size);
  FUZZ_CHECK(std::memchr(bytes.get() + head.offszItemName, 0, size - head.offszItemName));
  if (head.cbData != 0)
    FUZZ_CHECK(head.offabData >= sizeof head && uint64_t{head.offabData} + head.cbData <= size);
}

// A well-formed head before a payload of the largest size carried, or of
// one byte more: the first is read whole, the second refused and gone.
void CheckLargest(int* fds, uint32_t kind, uint32_t msg, bool oneMore) {
  const size_t payload = torvisk::dde::kMaxPayload + (oneMore ? 1 : 0);
  std::vector<unsigned char> datagram(16 + payload, 0x5A);
  const uint32_t head[4] = {0x54564444, kind, msg, static_cast<uint32_t>(payload)};
  std::memcpy(datagram.data(), head, sizeof head);
  FUZZ_CHECK(send(fds[0], datagram.data(), datagram.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(datagram.size()));
  Frame frame;
  ReceiveStatus status = torvisk::dde::ReceiveFrame(fds[1], &frame);
  if (oneMore || kind < 1 || kind > 4) {
    FUZZ_CHECK(status == ReceiveStatus::kBroken);
  } else {
    FUZZ_CHECK(status == ReceiveStatus::kFrame && frame.payload.size() == payload);
  }
  FUZZ_CHECK(torvisk::dde::ReceiveFrame(fds[1], &frame) == ReceiveStatus::kNothing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int* fds = Pair();
  // An empty datagram reads as the end of the connection.
  if (size == 0) return 0;
  // Now and then, the size limit instead.
  if (size == 3 && data[0] == 'B') {
    CheckLargest(fds, data[1] % 6, data[2], data[2] & 1);
    return 0;
  }
  FUZZ_CHECK(send(fds[0], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
  Frame frame;
  ReceiveStatus status = torvisk::dde::ReceiveFrame(fds[1], &frame);
  FUZZ_CHECK(status == ReceiveStatus::kFrame || status == ReceiveStatus::kBroken);
  // Whatever it was, it is off the queue.
  Frame none;
  FUZZ_CHECK(torvisk::dde::ReceiveFrame(fds[1], &none) == ReceiveStatus::kNothing);
  if (status != ReceiveStatus::kFrame) return 0;

  FUZZ_CHECK(frame.payload.size() <= torvisk::dde::kMaxPayload);
  FUZZ_CHECK(frame.payload.size() + 16 == size);
  FUZZ_CHECK(std::equal(frame.payload.begin(), frame.payload.end(), data + 16));
  // Sent again, it reads back the same.
  FUZZ_CHECK(torvisk::dde::SendFrame(fds[0], frame));
  Frame echo;
  FUZZ_CHECK(torvisk::dde::ReceiveFrame(fds[1], &echo) == ReceiveStatus::kFrame);
  FUZZ_CHECK(echo.kind == frame.kind && echo.msg == frame.msg && echo.payload == frame.payload);

  CheckNames(frame.payload);
  CheckBlock(frame.payload);
  return 0;
}
