#include "core/AppLogger.h"

// Placeholder entry point until the application shell exists: logs the start banner and exits.
int main() {
    tarnwell::AppLogger::shared().log("[App] Tarnwell başlatıldı");
    return 0;
}
