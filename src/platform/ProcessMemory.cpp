/*
 * Limits glibc malloc to two arenas for the whole process.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace tarnwell {

void limitAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

} // namespace tarnwell
