// SPDX-License-Identifier: MIT
// Handle types, flags and result codes of the system services that the
// package is written against. The numbers are the original system's, so
// messages that show "System Error: N" read the same everywhere.
//
// This header deliberately defines no ULONG/APIRET: rexxsaa.h has its own
// (64-bit on Linux), and the services here are 32-bit.
#pragma once

#include <cstdint>

using HMTX = uint32_t;     // 32-bit mutex semaphore handle; 0 is none
using HEV = uint32_t;      // 32-bit event semaphore handle; 0 is none
using HSEM = uint32_t;     // 16-bit system semaphore handle; 0 is none
using PID = uint32_t;      // process id (Linux ids need 32 bits)
using TID = uint32_t;      // thread id (gettid)
using HMODULE = uintptr_t; // module handle; 0 is none

// Semaphore attributes and timeouts.
constexpr uint32_t DC_SEM_SHARED = 0x01;
constexpr uint32_t DCE_POSTONE = 0x0800;
constexpr uint32_t DCE_AUTORESET = 0x1000;
constexpr uint32_t SEM_IMMEDIATE_RETURN = 0;
constexpr uint32_t SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;
constexpr uint32_t CSEM_PUBLIC = 1;  // 16-bit: non-exclusive

// Result codes.
constexpr uint32_t NO_ERROR = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;  // the cluster could not be reached in time
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BAD_LENGTH = 24;
constexpr uint32_t ERROR_INTERRUPT = 95;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_TOO_MANY_SEM_REQUESTS = 103;
constexpr uint32_t ERROR_SEM_OWNER_DIED = 105;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_SEM_NOT_FOUND = 187;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_DUPLICATE_NAME = 285;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;
constexpr uint32_t ERROR_ALREADY_POSTED = 299;
constexpr uint32_t ERROR_ALREADY_RESET = 300;
constexpr uint32_t ERROR_SEM_BUSY = 301;
constexpr uint32_t ERROR_INVALID_PROCID = 303;
constexpr uint32_t ERROR_INVALID_PDELTA = 304;
constexpr uint32_t ERROR_INVALID_PCLASS = 307;
constexpr uint32_t ERROR_INVALID_SCOPE = 308;
constexpr uint32_t ERROR_INVALID_THREADID = 309;
constexpr uint32_t ERROR_MR_MSG_TOO_LONG = 316;
constexpr uint32_t ERROR_MR_INV_IVCOUNT = 320;
constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
constexpr uint32_t ERROR_TIMEOUT = 640;

// Results of the 16-bit video services.
constexpr uint16_t ERROR_VIO_MODE = 355;            // size out of range for the terminal
constexpr uint16_t ERROR_VIO_INVALID_PARMS = 421;   // null record or cb too small
constexpr uint16_t ERROR_VIO_INVALID_HANDLE = 436;  // no terminal, or it cannot be used
