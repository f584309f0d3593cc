/*
 * Keeps, per thread, the guarded values whose locks were released during unwinding, so a caller
 * can poison them all or drop the list.
 */
#include "base/guarded.h"

namespace cv {

std::vector<GuardedBase*>& unwound_locks() noexcept {
  thread_local std::vector<GuardedBase*> locks;
  return locks;
}

void poison_unwound_locks() noexcept {
  for (GuardedBase* g : unwound_locks()) g->poison();
  unwound_locks().clear();
}

void forget_unwound_locks() noexcept { unwound_locks().clear(); }

}  // namespace cv
