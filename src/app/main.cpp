#include "core/AppLogger.h"
#include "platform/ProcessMemory.h"

// Placeholder entry point until the application shell exists: logs the start banner and exits.
int main() {
    tarnwell::limitAllocatorArenas();
    tarnwell::AppLogger::shared().log("[App] Tarnwell başlatıldı");
    return 0;
}
