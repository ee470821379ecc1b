/*
 * Builds the line and its newline in one buffer, then writes and flushes it under a process-wide
 * lock.
 */
#include "platform/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarnwell {

void printLine(std::string_view line) {
    static std::mutex mutex;  // keeps each line whole
    std::string text(line);
    text.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace tarnwell
