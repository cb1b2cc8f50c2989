// Board profiles: the only thing that differs between them is where the UART lies. The build
// compiles the loader once per profile named in its board list, with -DLOADER_BOARD_<BOARD>.
#pragma once

#include <stdint.h>

namespace board {

#if defined(LOADER_BOARD_SOC)
// The SoC's UART at physical 0x18020000, through kseg1, registers 4 bytes apart.
inline constexpr uint32_t kUartBase = 0xB8020000u;
inline constexpr uint32_t kUartRegisterSpacing = 4;
#elif defined(LOADER_BOARD_MALTA)
// QEMU's Malta: the CBUS UART, registers 8 bytes apart.
inline constexpr uint32_t kUartBase = 0xBF000900u;
inline constexpr uint32_t kUartRegisterSpacing = 8;
#else
#error "no known board profile: define one of LOADER_BOARD_SOC (soc), LOADER_BOARD_MALTA (malta)"
#endif

inline constexpr uint32_t kUartTransmitHolding = kUartBase + 0 * kUartRegisterSpacing;
inline constexpr uint32_t kUartLineStatus = kUartBase + 5 * kUartRegisterSpacing;

}  // namespace board
