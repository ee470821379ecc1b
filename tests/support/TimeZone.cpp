/*
 * Sets TZ process-wide; if setenv fails, tzset is skipped.
 */
#include "support/TimeZone.h"

#include <cstdlib>
#include <ctime>

namespace tarnwell::test {

bool setTimeZone(const char* zone) {
    if (setenv("TZ", zone, 1) != 0) return false;
    tzset();
    return true;
}

} // namespace tarnwell::test
