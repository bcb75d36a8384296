// SPDX-License-Identifier: MIT
// 16-bit video services: the text screen mode of the calling process.
// The text screen is the controlling terminal.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

constexpr uint8_t VGMT_OTHER = 0x01;  // fbType: a text mode
constexpr uint8_t COLORS_16 = 4;      // color: 2^4 colours

// Smallest and largest number of columns or rows a mode may ask for.
constexpr uint16_t kVioMinCells = 1;
constexpr uint16_t kVioMaxCells = 9999;

#pragma pack(push, 1)
struct VIOMODEINFO {
  uint16_t cb;         // length of the record: 34
  uint8_t fbType;
  uint8_t color;
  uint16_t col;        // text columns
  uint16_t row;        // text rows
  uint16_t hres;       // horizontal resolution in pixels (0 when unknown)
  uint16_t vres;       // vertical resolution in pixels (0 when unknown)
  uint8_t fmt_ID;
  uint8_t attrib;
  uint32_t buf_addr;
  uint32_t buf_length;
  uint32_t full_length;
  uint32_t partial_length;
  uint32_t ext_data_addr;
};
#pragma pack(pop)
static_assert(sizeof(VIOMODEINFO) == 34, "VIOMODEINFO is the published 34-byte record");

// Fills the record with the current mode: the terminal's size (TIOCGWINSZ).
// `handle` must be 0, the default handle of the process. 0 on success.
uint16_t VioGetMode(VIOMODEINFO* mode, uint16_t handle);

// Asks the terminal emulator to resize to col x row (window-manipulation
// sequence CSI 8 ; rows ; cols t). Fields other than cb, col and row are
// not used. 0 when the request was written to the terminal.
uint16_t VioSetMode(const VIOMODEINFO* mode, uint16_t handle);
