/*
 * Works out the user's folders from the environment, the password database and user-dirs.dirs. The
 * data, state, config and runtime folders take an absolute XDG variable or else a fallback, and
 * the application's own folders are subfolders of the first three. No result is kept, so a changed
 * variable shows at the next call.
 */
#include "platform/XdgPaths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tarnwell::xdg {
namespace fs = std::filesystem;
namespace {

// An XDG variable counts only when set to an absolute path.
fs::path fromEnvironment(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return fallback;
}

// Reads XDG_PICTURES_DIR="$HOME/..." from user-dirs.dirs; only "$HOME/" or absolute values count.
fs::path picturesFromUserDirs() {
    std::ifstream in(configHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_PICTURES_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // Strips one pair of quotes; the size check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME/Photos" loses its six-character prefix and becomes home()/Photos. The slash goes
        // too, since appending an absolute path would replace home().
        if (value.rfind("$HOME/", 0) == 0) return home() / value.substr(6);
        if (!value.empty() && value[0] == '/') return value;
    }
    // The empty path tells picturesDir() to use its default.
    return {};
}

} // namespace

fs::path home() {
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

fs::path dataHome() { return fromEnvironment("XDG_DATA_HOME", home() / ".local/share"); }
fs::path stateHome() { return fromEnvironment("XDG_STATE_HOME", home() / ".local/state"); }
fs::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", home() / ".config"); }

fs::path picturesDir() {
    if (fs::path fromFile = picturesFromUserDirs(); !fromFile.empty()) return fromFile;
    return home() / "Pictures";
}

fs::path runtimeDir() {
    return fromEnvironment("XDG_RUNTIME_DIR", fs::path("/tmp") / ("tarnwell-runtime-" + std::to_string(getuid())));
}

fs::path appDataDir() { return dataHome() / "Tarnwell"; }
fs::path appLogDir() { return stateHome() / "Tarnwell"; }
fs::path appConfigDir() { return configHome() / "Tarnwell"; }

} // namespace tarnwell::xdg
