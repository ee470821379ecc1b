/*
 * Escapes a message and sends it to the systemd journal or, when the journal's socket is absent,
 * to syslog. Both routes get the same escaped text, and the choice between them is made once per
 * process.
 */
#include "platform/SystemLog.h"

#include <cstdint>
#include <string>
#include <unicode/utf8.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tarnwell {
namespace {

bool journalPresent() {
    // Looked up at the first call and kept, so a journal that appears later is not noticed.
    static const bool present = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return present;
}

// Writes the low byte only, high digit first: 0x1b gives 1, then 11, so "1b".
void appendHex(std::string& text, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    text.push_back(kHex[(value >> 4) & 0x0F]);
    text.push_back(kHex[value & 0x0F]);
}

} // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 code = 0;
        // Moves i past one character or one ill-formed sequence, so [start, i) is the span handled
        // in this turn and the loop always advances.
        U8_NEXT(bytes, i, length, code);
        if (code < 0) {  // ill-formed: every byte of it
            for (std::int32_t k = start; k < i; ++k) {
                escaped += "\\x";
                appendHex(escaped, bytes[k]);
            }
        } else if (code == '\n') {
            escaped += "\\n";
        } else if (code == '\r') {
            escaped += "\\r";
        } else if (code == '\t') {
            escaped += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
            escaped += "\\x";
            appendHex(escaped, static_cast<std::uint32_t>(code));
        } else if (code >= 0x80 && code <= 0x9F) {
            escaped += "\\u{";
            appendHex(escaped, static_cast<std::uint32_t>(code));
            escaped += "}";
        } else {
            escaped.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return escaped;
}

void writeSystemLog(std::string_view message) {
    // A NUL byte becomes "\x00" here, so c_str() below does not cut the message short.
    const std::string text = escapeControlCharacters(message);
    if (journalPresent()) {
        sd_journal_send("MESSAGE=%s", text.c_str(), "SYSLOG_IDENTIFIER=com.tarnwell", "TARNWELL_CATEGORY=App",
                        "PRIORITY=6", nullptr);
        return;
    }
    static const bool opened = [] {
        // openlog() may keep the pointer it is given, which a string literal allows.
        openlog("com.tarnwell", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    syslog(LOG_INFO, "%s", text.c_str());
}

} // namespace tarnwell
