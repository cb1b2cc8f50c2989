// Every text that the boot prints, in one place. Each is passed whole as the format of one
// console_print call; only the last one holds a conversion.
#pragma once

namespace boot_texts {

inline constexpr char kBanner[] = "\n\nTarvel kernel loader for AR7XXX/AR9XXX\n";
inline constexpr char kBannerSecondLine[] = "LZMA kernel unpacker for big-endian MIPS32r2\n";
inline constexpr char kIncorrectProperties[] = "Incorrect LZMA stream properties!\n";
inline constexpr char kDecompressing[] = "Decompressing kernel... ";
inline constexpr char kDone[] = "done!\n";
inline constexpr char kFailed[] = "failed, ";
inline constexpr char kDataError[] = "data error!\n";
inline constexpr char kSystemHalted[] = "\nSystem halted!\n";
// One argument word: the address the kernel is entered at.
inline constexpr char kStartingKernel[] = "Starting kernel at %08x...\n\n";

}  // namespace boot_texts
