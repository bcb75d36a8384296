// SPDX-License-Identifier: MIT
// The REXX host's application programming interface (Regina's rexxsaa.h).
#pragma once

#ifndef INCL_RXSHV
#define INCL_RXSHV
#endif
#ifndef INCL_RXFUNC
#define INCL_RXFUNC
#endif
#include <rexxsaa.h>
