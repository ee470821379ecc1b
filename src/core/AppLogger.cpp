#include "core/AppLogger.h"

#include <cstdio>
#include <string>

namespace tarnwell {

AppLogger& AppLogger::shared() {
    static AppLogger logger;
    return logger;
}

void AppLogger::log(std::string_view message) {
    std::string line(message);
    std::printf("%s\n", line.c_str());
}

} // namespace tarnwell
