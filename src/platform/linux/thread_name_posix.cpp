// The POSIX side of common/thread_name.h.
#include <pthread.h>

#include "common/thread_name.h"

namespace quillon {

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace quillon
