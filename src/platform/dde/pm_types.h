// SPDX-License-Identifier: MIT
// Window, message and DDE types of the desktop message layer, with the
// numbers the original window system gave them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os2_types.h"

using HAB = uintptr_t;   // anchor block of a thread; 0 is none
using HMQ = uintptr_t;   // message queue; 0 is none
using HWND = uintptr_t;  // window, local or the far end of a conversation; 0 is none
using MPARAM = void*;
using MRESULT = void*;
using PFNWP = MRESULT (*)(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);

struct POINTL {
  int32_t x;
  int32_t y;
};

struct QMSG {
  HWND hwnd;
  uint32_t msg;
  MPARAM mp1;
  MPARAM mp2;
  uint32_t time;  // milliseconds of the monotonic clock when posted
  POINTL ptl;
  uint32_t reserved;
};

// Parameter packing, as the original headers spell it.
inline MPARAM MPFROMHWND(HWND hwnd) { return reinterpret_cast<MPARAM>(hwnd); }
inline MPARAM MPFROMP(const void* p) { return const_cast<void*>(p); }
inline MPARAM MPFROMLONG(uintptr_t value) { return reinterpret_cast<MPARAM>(value); }
inline HWND HWNDFROMMP(MPARAM mp) { return reinterpret_cast<HWND>(mp); }
inline void* PVOIDFROMMP(MPARAM mp) { return mp; }
inline MRESULT MRFROMLONG(uintptr_t value) { return reinterpret_cast<MRESULT>(value); }
inline uintptr_t LONGFROMMR(MRESULT mr) { return reinterpret_cast<uintptr_t>(mr); }

// Special window handles.
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_OBJECT = 2;
constexpr HWND HWND_TOP = 3;
constexpr HWND HWND_BOTTOM = 4;

// Class styles.
constexpr uint32_t CS_SIZEREDRAW = 0x00000004;

// Window messages.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_QUIT = 0x002A;
constexpr uint32_t WM_DDE_FIRST = 0x00A0;
constexpr uint32_t WM_DDE_INITIATE = 0x00A0;
constexpr uint32_t WM_DDE_REQUEST = 0x00A1;
constexpr uint32_t WM_DDE_ACK = 0x00A2;
constexpr uint32_t WM_DDE_DATA = 0x00A3;
constexpr uint32_t WM_DDE_ADVISE = 0x00A4;
constexpr uint32_t WM_DDE_UNADVISE = 0x00A5;
constexpr uint32_t WM_DDE_POKE = 0x00A6;
constexpr uint32_t WM_DDE_EXECUTE = 0x00A7;
constexpr uint32_t WM_DDE_TERMINATE = 0x00A8;
constexpr uint32_t WM_DDE_INITIATEACK = 0x00A9;
constexpr uint32_t WM_DDE_LAST = 0x00AF;
constexpr uint32_t WM_USER = 0x1000;

// DDE status flags.
constexpr uint16_t DDE_FACK = 0x0001;
constexpr uint16_t DDE_FBUSY = 0x0002;
constexpr uint16_t DDE_FNODATA = 0x0004;
constexpr uint16_t DDE_FACKREQ = 0x0008;
constexpr uint16_t DDE_FRESPONSE = 0x0010;
constexpr uint16_t DDE_NOTPROCESSED = 0x0020;

// DDE data formats.
constexpr uint16_t DDEFMT_TEXT = 0x0001;

// WinDdePostMsg options.
constexpr uint32_t DDEPM_RETRY = 0x00000001;
constexpr uint32_t DDEPM_NOFREE = 0x00000002;

// The block posted with a DDE message: a fixed head, then the item name
// and the data at the offsets it gives.
struct DDESTRUCT {
  uint32_t cbData;
  uint16_t fsStatus;
  uint16_t usFormat;
  uint16_t offszItemName;
  uint16_t offabData;
};
static_assert(sizeof(DDESTRUCT) == 12, "DDESTRUCT head is 12 bytes");
static_assert(offsetof(DDESTRUCT, offszItemName) == 8, "published layout");

inline char* DDES_PSZITEMNAME(DDESTRUCT* block) {
  return reinterpret_cast<char*>(block) + block->offszItemName;
}
inline unsigned char* DDES_PABDATA(DDESTRUCT* block) {
  return reinterpret_cast<unsigned char*>(block) + block->offabData;
}

struct CONVCONTEXT {
  uint32_t cb;
  uint32_t fsContext;
  uint32_t idCountry;
  uint32_t usCodepage;
  uint32_t usLangID;
  uint32_t usSubLangID;
};
static_assert(sizeof(CONVCONTEXT) == 24, "CONVCONTEXT is 24 bytes");

// Second parameter of WM_DDE_INITIATE and WM_DDE_INITIATEACK; valid only
// while the message is being handled.
struct DDEINIT {
  uint32_t cb;
  const char* pszAppName;
  const char* pszTopic;
  const CONVCONTEXT* pContext;
};

// Memory allocation flags.
constexpr uint32_t PAG_READ = 0x0001;
constexpr uint32_t PAG_WRITE = 0x0002;
constexpr uint32_t PAG_EXECUTE = 0x0004;
constexpr uint32_t PAG_COMMIT = 0x0010;
constexpr uint32_t OBJ_GETTABLE = 0x0100;
constexpr uint32_t OBJ_GIVEABLE = 0x0200;

// Result code of a memory service given an address it does not know.
