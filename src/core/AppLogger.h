#pragma once

#include <string_view>

namespace tarnwell {

// Placeholder until the logger lands: the one entry point every component uses.
class AppLogger {
public:
    static AppLogger& shared();
    void log(std::string_view message);
};

} // namespace tarnwell
