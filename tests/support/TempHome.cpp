/*
 * Gives tests throwaway folders made by mkdtemp and deleted by the destructors. TempHome also
 * redirects the home and XDG variables, saving each old value before overwriting it. The
 * environment belongs to the whole process, so overlapping TempHome objects must be destroyed in
 * reverse order to restore it correctly.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <stdexcept>

namespace tarnwell::test {
namespace fs = std::filesystem;
namespace {

fs::path makeTempFolder(const char* stem) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Keeps a variable that was unset distinct from one set to an empty string.
constexpr const char* kUnset = "\x01";

} // namespace

TempHome::TempHome() : root_(makeTempFolder("tarnwell-home")) {
    const std::vector<std::pair<std::string, fs::path>> vars = {
        {"HOME", root_},
        {"XDG_DATA_HOME", root_ / ".local/share"},
        {"XDG_STATE_HOME", root_ / ".local/state"},
        {"XDG_CONFIG_HOME", root_ / ".config"},
        {"XDG_CACHE_HOME", root_ / ".cache"},
        {"XDG_RUNTIME_DIR", root_ / ".runtime"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? old : kUnset);
        fs::create_directories(value);
        setenv(name.c_str(), value.c_str(), 1);
    }
    fs::permissions(root_ / ".runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(pictures());
}

TempHome::~TempHome() {
    for (const auto& [name, old] : saved_) {
        if (old == kUnset) unsetenv(name.c_str());
        else setenv(name.c_str(), old.c_str(), 1);
    }
    std::error_code ignored;
    // Gives the owner access to the root again in case a test took it away; the error_code
    // overloads report failure without throwing from the destructor.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

TempDir::TempDir() : path_(makeTempFolder("tarnwell-test")) {}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace tarnwell::test
