#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

class AppLogger;

// The OAuth client settings: the process environment merged with the first readable ".env"
// file of a fixed search list, read once when the object is built. A non-empty environment
// value wins over the file. Safe from any thread. Takes the logger's lock while holding its own
// (never the reverse).
class AppConfig {
public:
    using Values = std::map<std::string, std::string>;

    // The process's configuration: the real environment and defaultSearchList().
    static AppConfig& shared();

    // A configuration built from `environment` and the first readable file of `searchList`
    // (empty paths are passed over); the line naming the file read goes to `logger`.
    AppConfig(Values environment, std::vector<std::filesystem::path> searchList, AppLogger& logger);
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    // GOOGLE_CLIENT_ID when present and not empty, else builtInClientID().
    std::string googleClientID() const;
    // GOOGLE_CLIENT_SECRET when present and not empty, else none.
    std::optional<std::string> googleClientSecret() const;

    // ".env" text to its key/value pairs; malformed lines are passed over.
    static Values parseEnv(std::string_view text);
    // The build's default OAuth client identifier.
    static std::string builtInClientID();
    // The ".env" candidates in search order: the development checkout's file, the working
    // directory, the data folder, ~/.tarnwell.env, next to the executable, the installed share
    // folder.
    static std::vector<std::filesystem::path> defaultSearchList();
    // A copy of the whole process environment.
    static Values processEnvironment();

private:
    void reload(Values environment, const std::vector<std::filesystem::path>& searchList, AppLogger& logger);

    mutable std::mutex mutex_;  // guards envValues_
    Values envValues_;
};

} // namespace tarnwell
