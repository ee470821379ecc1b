#pragma once

namespace tarnwell::test {

// Points TZ at `zone` (an IANA name such as "Europe/Istanbul") for the rest of the process and
// has the C library read it again; false when the variable could not be set. ICU reads the zone
// once, at first use, so a test file sets it while its globals are built.
bool setTimeZone(const char* zone);

} // namespace tarnwell::test
