#pragma once
// Names the calling thread for the system's process tools (top -H, /proc), so
// each worker's share of the CPU can be told apart. At most 15 characters.
namespace quillon {

void name_this_thread(const char* name);

}  // namespace quillon
