// The Windows side of common/thread_name.h. SetThreadDescription came with
// Windows 10 1607; looked up at run time so older systems simply skip it.
#include <windows.h>

#include "common/thread_name.h"
#include "platform/win32/wide_text.h"

namespace quillon {

void name_this_thread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetDescription>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  if (set_description != nullptr) set_description(GetCurrentThread(), widen(name).c_str());
}

}  // namespace quillon
