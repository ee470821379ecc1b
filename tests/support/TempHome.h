#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::test {

// A temporary home folder for one test: HOME and the XDG variables point into it while it lives
// (the previous values come back afterwards) and the folder is removed at the end.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path pictures() const { return root_ / "Pictures"; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;  // name, old value ("\x01" = unset)
};

// A fresh temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace tarnwell::test
