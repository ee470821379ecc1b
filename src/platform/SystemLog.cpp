/*
 * Sends each message to the systemd journal when its socket exists, otherwise to syslog; the
 * choice is made at the first message and kept until the process ends.
 */
#include "platform/SystemLog.h"

#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tarnwell {
namespace {

bool journalPresent() {
    static const bool present = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return present;
}

} // namespace

void writeSystemLog(std::string_view message) {
    const std::string text(message);
    if (journalPresent()) {
        // Priority 6 is LOG_INFO, the level of the syslog branch below; the null pointer ends the
        // list of fields.
        sd_journal_send("MESSAGE=%s", text.c_str(), "SYSLOG_IDENTIFIER=com.tarnwell", "TARNWELL_CATEGORY=App",
                        "PRIORITY=6", nullptr);
        return;
    }
    static const bool opened = [] {
        openlog("com.tarnwell", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    syslog(LOG_INFO, "%s", text.c_str());
}

} // namespace tarnwell
