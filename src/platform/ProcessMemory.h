#pragma once

namespace tarnwell {

// Caps glibc's per-thread malloc arenas. Every sync pass starts new worker threads, and each new
// thread could take a fresh arena that keeps the megabyte buffers it freed (file chunks, upload
// and image buffers) resident for the life of the process. Call once at process start.
void limitAllocatorArenas();

} // namespace tarnwell
