// The linker script for the loader image, written from the memory map's constants: `startup`
// (input section .startup) first at the Run address, then the other code, the constant data, and
// the stream at the next multiple of 4, with nothing after it. The regions above the image are
// link-time symbols that the start-up code and the loader routines use.
#pragma once

#include <string>

namespace image {

// The input section that holds the compressed stream (see stream_object.h).
inline constexpr const char* kStreamSection = ".loader_stream";

// Symbols that the script defines (all addresses at run time).
namespace linked {
inline constexpr const char* kStartup = "startup";
inline constexpr const char* kLoadAddress = "_load_address";
inline constexpr const char* kRunAddress = "_run_address";
inline constexpr const char* kCodeEnd = "_code_end";
inline constexpr const char* kConstantDataEnd = "_constant_data_end";
inline constexpr const char* kStreamStart = "_stream_start";
inline constexpr const char* kImageEnd = "_image_end";
inline constexpr const char* kVariablesStart = "_variables_start";
inline constexpr const char* kVariablesEnd = "_variables_end";
inline constexpr const char* kStackStart = "_stack_start";
inline constexpr const char* kStackTop = "_stack_top";
inline constexpr const char* kInitialStackPointer = "_initial_stack_pointer";
inline constexpr const char* kWorkspaceStart = "_workspace_start";
}  // namespace linked

std::string linker_script();

}  // namespace image
