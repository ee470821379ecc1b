/*
 * Holds settings merged from the process environment and at most one .env file. Loading reads the
 * first usable file of a search list, parses it into keys and values, and fills in what the
 * environment lacks; the getters then look up the merged map. One mutex guards that map, so a
 * reload can run while other threads read. The text helpers work on UTF-8 code points and return
 * views into the caller's text, which must outlive them.
 */
#include "core/AppConfig.h"

#include "core/AppLogger.h"
#include "platform/UnicodeText.h"
#include "platform/XdgPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

extern char** environ;

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kClientIDKey = "GOOGLE_CLIENT_ID";
constexpr const char* kClientSecretKey = "GOOGLE_CLIENT_SECRET";

// The first range covers line feed, vertical tab, form feed and carriage return.
bool isNewline(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// White space and newlines: tab to carriage return, NEL and the space, line and paragraph
// separators.
bool isWhitespace(UChar32 c) {
    if (c == 0x09 || isNewline(c)) return true;
    switch (c) {
    case 0x20: case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// The code point at `offset` and the offset after it; an ill-formed byte counts as one
// non-space character.
UChar32 codePointAt(std::string_view text, int32_t& offset) {
    // U8_NEXT needs offset below the length and moves it forward by at least one byte, so the
    // loops here end. Ill-formed input gives a negative c, which matches no space or newline test.
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    return c;
}

// Scans forward only, since code points vary in length. For "  a b " start stops at 2 and
// contentEnd at 5, giving "a b". Text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    int32_t start = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (start < length) {
        int32_t next = start;
        if (!isWhitespace(codePointAt(text, next))) break;
        start = next;
    }
    int32_t end = start;
    int32_t contentEnd = start;  // just past the last non-space character
    while (end < length) {
        if (!isWhitespace(codePointAt(text, end))) contentEnd = end;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(contentEnd - start));
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    int32_t lineStart = 0;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        const int32_t here = offset;
        // Each newline character ends a line by itself, so "a\r\nb" gives "a", "" and "b".
        // parseEnv skips the empty ones.
        if (isNewline(codePointAt(text, offset))) {
            result.push_back(text.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(here - lineStart)));
            lineStart = offset;
        }
    }
    // The rest after the last newline is a line too, so the result holds at least one entry, even
    // for empty text.
    result.push_back(text.substr(static_cast<std::size_t>(lineStart)));
    return result;
}

// The whole file at `path` when it is a regular file that reads as UTF-8 text. Opened without
// blocking, so a FIFO or device put in its place cannot hang the search.
std::optional<std::string> readTextFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string content;
    // fstat looks at the opened descriptor, not the path, so the file checked is the file read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok) {
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read error discards what was read so far, so a partial file is never parsed as a whole
        // one.
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || !isValidUTF8(content)) return std::nullopt;
    return content;
}

} // namespace

AppConfig& AppConfig::shared() {
    static AppConfig config(processEnvironment(), defaultSearchList(), AppLogger::shared());
    return config;
}

AppConfig::AppConfig(Values environment, std::vector<fs::path> searchList, AppLogger& logger) {
    reload(std::move(environment), searchList, logger);
}

void AppConfig::reload(Values environment, const std::vector<fs::path>& searchList, AppLogger& logger) {
    // Held through the file reading and logging, so getters wait for a finished map. The logger
    // must therefore not call back into this object.
    std::lock_guard lock(mutex_);
    Values merged = std::move(environment);
    for (const fs::path& candidate : searchList) {
        if (candidate.empty()) continue;
        std::optional<std::string> text = readTextFile(candidate);
        if (!text) continue;
        logger.log("[Config] ⚙️ .env yüklendi: " + candidate.string());
        for (auto& [key, value] : parseEnv(*text)) {
            auto existing = merged.find(key);
            // A non-empty environment value wins over the file, but an empty one counts as unset:
            // GOOGLE_CLIENT_ID set to "" takes the file's value.
            if (existing != merged.end() && !existing->second.empty()) continue;
            merged[key] = std::move(value);
        }
        // The first readable file ends the search even if it sets nothing; later files are not
        // merged in.
        break;
    }
    envValues_ = std::move(merged);
}

std::string AppConfig::googleClientID() const {
    std::lock_guard lock(mutex_);
    auto it = envValues_.find(kClientIDKey);
    // An empty value is treated like a missing one, so it cannot hide the built-in identifier.
    if (it != envValues_.end() && !it->second.empty()) return it->second;
    return builtInClientID();
}

std::optional<std::string> AppConfig::googleClientSecret() const {
    std::lock_guard lock(mutex_);
    auto it = envValues_.find(kClientSecretKey);
    if (it != envValues_.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

// When a key appears twice in the text, the last line wins.
AppConfig::Values AppConfig::parseEnv(std::string_view text) {
    Values values;
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        // The key is the first non-empty piece before an "="; the value is all after that "=".
        std::size_t keyStart = line.find_first_not_of('=');
        // A line made only of "=" has no key. For "==A=1" keyStart is 2 and cut is 3, giving key A
        // and value 1.
        if (keyStart == std::string_view::npos) continue;
        const std::size_t cut = line.find('=', keyStart);
        // The line is already trimmed, so "A=" has nothing after its cut and is skipped, whereas
        // A="" stores an empty value.
        if (cut == std::string_view::npos || cut + 1 == line.size()) continue;
        std::string_view key = trimmed(line.substr(keyStart, cut - keyStart));
        std::string_view value = trimmed(line.substr(cut + 1));
        if (!value.empty() && ((value.front() == '"' && value.back() == '"') ||
                               (value.front() == '\'' && value.back() == '\''))) {
            // One pair of matching quotes is removed after trimming, so spaces inside the quotes
            // survive. A lone quote is both front and back, and becomes empty.
            value = value.size() == 1 ? std::string_view() : value.substr(1, value.size() - 2);
        }
        values[std::string(key)] = std::string(value);
    }
    return values;
}

std::string AppConfig::builtInClientID() { return TARNWELL_DEFAULT_CLIENT_ID; }

// The order is the precedence, from the development file to the installed one. The error code is
// not examined: a failed lookup returns an empty path, which reload skips.
std::vector<fs::path> AppConfig::defaultSearchList() {
    std::error_code error;
    fs::path workingDirectory = fs::current_path(error);
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return {
        fs::path(TARNWELL_DEV_ENV_FILE),
        workingDirectory.empty() ? fs::path() : fs::path(workingDirectory.string() + "/.env"),
        xdg::appDataDir() / ".env",
        xdg::home() / ".tarnwell.env",
        executable.empty() ? fs::path() : executable.parent_path() / ".env",
        fs::path(TARNWELL_INSTALL_PREFIX "/share/tarnwell/.env"),
    };
}

AppConfig::Values AppConfig::processEnvironment() {
    Values values;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives A and "b=c".
        // emplace keeps the first entry if a name occurs twice.
        values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return values;
}

} // namespace tarnwell
