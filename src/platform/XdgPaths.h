#pragma once

#include <filesystem>

namespace tarnwell::xdg {

// The user's folders as the XDG base-directory rules give them, read from the environment at
// every call (tests point HOME and the XDG variables into a temporary folder).

std::filesystem::path home();          // $HOME, else the password database's entry
std::filesystem::path dataHome();      // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path stateHome();     // $XDG_STATE_HOME, else ~/.local/state
std::filesystem::path configHome();    // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path picturesDir();   // XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures
std::filesystem::path runtimeDir();    // $XDG_RUNTIME_DIR, else /tmp/tarnwell-runtime-<uid>

// Tarnwell's own folders (not created here).
std::filesystem::path appDataDir();    // dataHome()/Tarnwell: the database, the library index
std::filesystem::path appLogDir();     // stateHome()/Tarnwell: tarnwell.log
std::filesystem::path appConfigDir();  // configHome()/Tarnwell: defaults.json

} // namespace tarnwell::xdg
