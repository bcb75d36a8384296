// SPDX-License-Identifier: MIT
#include "platform/dde/dde_wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dde/pm_types.h"

namespace torvisk::dde {

namespace {

// Packs a Frame into a single datagram and takes it apart again, checking every received length
// before it is used. SendFrame puts a fixed head in front of the payload; ReceiveFrame peeks at
// the waiting datagram's size, reads it whole and fills the caller's Frame only after the head
// agrees with what arrived. The other functions work on payloads alone: EncodeNames and
// DecodeNames mirror each other, and IsWellFormedDdeBlock checks the offsets inside a DDE block.
constexpr uint32_t kMagic = 0x54564444;  // "TVDD"

struct FrameHead {
  uint32_t magic;
  uint32_t kind;
  uint32_t msg;
  uint32_t length;
};

// The bounds follow FrameKind's values 1 to 4; a kind added there is rejected on receipt until
// this range grows too.
bool KnownKind(uint32_t kind) { return kind >= 1 && kind <= 4; }

}  // namespace

bool SendFrame(int fd, const Frame& frame) {
  if (frame.payload.size() > kMaxPayload) return false;
  // Head and payload share one buffer because each send makes one datagram; two sends would reach
  // the peer as two broken frames.
  std::vector<unsigned char> bytes(sizeof(FrameHead) + frame.payload.size());
  FrameHead head{kMagic, static_cast<uint32_t>(frame.kind), frame.msg,
                 static_cast<uint32_t>(frame.payload.size())};
  std::memcpy(bytes.data(), &head, sizeof head);
  if (!frame.payload.empty())
    std::memcpy(bytes.data() + sizeof head, frame.payload.data(), frame.payload.size());
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process.
    sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(bytes.size());
}

ReceiveStatus ReceiveFrame(int fd, Frame* frame) {
  // The datagram's length first (MSG_TRUNC reports it whole), so the buffer
  // is as large as the frame and no larger.
  unsigned char probe;
  ssize_t length;
  do {
    length = recv(fd, &probe, sizeof probe, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
  } while (length < 0 && errno == EINTR);
  if (length < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveStatus::kNothing;
    return ReceiveStatus::kClosed;
  }
  if (length == 0) return ReceiveStatus::kClosed;
  if (static_cast<size_t>(length) > sizeof(FrameHead) + kMaxPayload ||
      static_cast<size_t>(length) < sizeof(FrameHead)) {
    // On a SOCK_SEQPACKET socket a one-byte read discards the rest of the datagram as well.
    recv(fd, &probe, sizeof probe, MSG_DONTWAIT);  // take it off the queue
    return ReceiveStatus::kBroken;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  ssize_t got;
  do {
    got = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got != length) return ReceiveStatus::kBroken;
  FrameHead head;
  std::memcpy(&head, bytes.data(), sizeof head);
  // The stated length must match what arrived: a 40-byte datagram has a 16-byte head, so
  // head.length must be 24.
  if (head.magic != kMagic || !KnownKind(head.kind) ||
      head.length != static_cast<size_t>(got) - sizeof head)
    return ReceiveStatus::kBroken;
  frame->kind = static_cast<FrameKind>(head.kind);
  frame->msg = head.msg;
  frame->payload.assign(bytes.begin() + sizeof head, bytes.end());
  return ReceiveStatus::kFrame;
}

std::vector<unsigned char> EncodeNames(const std::string& app, const std::string& topic,
                                       const void* context, size_t contextSize) {
  std::vector<unsigned char> out(app.begin(), app.end());
  out.push_back(0);
  out.insert(out.end(), topic.begin(), topic.end());
  out.push_back(0);
  const auto* c = static_cast<const unsigned char*>(context);
  if (c != nullptr) out.insert(out.end(), c, c + contextSize);
  return out;
}

// Splits at the first two zero bytes, so neither name can contain one. The outputs stay untouched
// when either terminator is missing.
bool DecodeNames(const std::vector<unsigned char>& payload, std::string* app, std::string* topic,
                 std::vector<unsigned char>* rest) {
  auto appEnd = std::find(payload.begin(), payload.end(), 0);
  if (appEnd == payload.end()) return false;
  auto topicEnd = std::find(appEnd + 1, payload.end(), 0);
  if (topicEnd == payload.end()) return false;
  app->assign(payload.begin(), appEnd);
  topic->assign(appEnd + 1, topicEnd);
  if (rest != nullptr) rest->assign(topicEnd + 1, payload.end());
  return true;
}

bool IsWellFormedDdeBlock(const unsigned char* bytes, size_t size) {
  if (size < sizeof(DDESTRUCT)) return false;
  // Copied out because the bytes need not be aligned for a DDESTRUCT.
  DDESTRUCT head;
  std::memcpy(&head, bytes, sizeof head);
  if (head.offszItemName < sizeof(DDESTRUCT) || head.offszItemName >= size) return false;
  if (std::memchr(bytes + head.offszItemName, 0, size - head.offszItemName) == nullptr)
    return false;
  if (head.cbData != 0) {
    // The offset is tested first so that the subtraction cannot wrap. With size 100 and offabData
    // 90, a cbData of 10 passes and 11 fails. Without data the offset is not looked at.
    if (head.offabData < sizeof(DDESTRUCT) || head.offabData > size ||
        head.cbData > size - head.offabData)
      return false;
  }
  return true;
}

}  // namespace torvisk::dde
