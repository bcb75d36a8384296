// SPDX-License-Identifier: MIT
// Frames of the DDE transport: one frame is one datagram of a
// SOCK_SEQPACKET Unix-domain connection, which keeps message boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvisk::dde {

enum class FrameKind : uint32_t {
  kInitiate = 1,         // client to server: application, topic, context
  kInitiateAck = 2,      // server to client: application, topic
  kInitiateRefused = 3,  // server to client: the server does not talk of this
  kMessage = 4,          // either way: a DDE message and its block, if any
};

struct Frame {
  FrameKind kind = FrameKind::kMessage;
  uint32_t msg = 0;                  // window message of a kMessage frame
  std::vector<unsigned char> payload;
};

// Largest payload carried; a peer that sends more is dropped.
constexpr size_t kMaxPayload = 65536;

enum class ReceiveStatus { kFrame, kNothing, kClosed, kBroken };

// Sends one frame; false when the connection is gone or the frame too big.
bool SendFrame(int fd, const Frame& frame);
// Reads one frame if one is waiting (never blocks). kBroken: the peer sent
// something that is no frame of ours, or too much.
ReceiveStatus ReceiveFrame(int fd, Frame* frame);

// Initiate payloads: "application\0topic\0" and, for kInitiate, the
// conversation context's 24 bytes behind it.
std::vector<unsigned char> EncodeNames(const std::string& app, const std::string& topic,
                                       const void* context, size_t contextSize);
bool DecodeNames(const std::vector<unsigned char>& payload, std::string* app, std::string* topic,
                 std::vector<unsigned char>* rest);

// A received DDE block is used only when its head, item name and data lie
// inside it and the item name ends with a zero byte.
bool IsWellFormedDdeBlock(const unsigned char* bytes, size_t size);

}  // namespace torvisk::dde
