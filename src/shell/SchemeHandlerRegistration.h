#pragma once

#include <QString>

#include <filesystem>

namespace tarnwell {

// Makes this executable the user's handler of the sign-in redirect's URL scheme, which follows
// the OAuth client identifier and is known only at run time: a desktop entry of the user
// ($XDG_DATA_HOME/applications/tarnwell.desktop, Exec with %u) and `xdg-mime default` for
// x-scheme-handler/<scheme>, both only when missing or stale. The desktop's tools run with
// argument vectors, never a shell, and in the background. Main thread.
class SchemeHandlerRegistration {
public:
    static constexpr const char* kDesktopFileName = "tarnwell.desktop";

    // A URL scheme that may go into a desktop entry: a letter, then letters, digits, "+", "-", ".".
    static bool isValidScheme(const QString& scheme);
    // The desktop entry's text for `executable` handling `scheme`.
    static QString desktopEntry(const QString& executable, const QString& scheme);
    // Quotes an Exec argument as the freedesktop desktop-entry format asks.
    static QString quoteExecArgument(const QString& argument);

    // Writes the entry when it differs and asks xdg-mime whether it is the default handler,
    // setting it when not. Returns false (doing nothing) for an invalid scheme.
    static bool ensureRegistered(const QString& scheme, const QString& executable);

    static std::filesystem::path userDesktopFile();
};

} // namespace tarnwell
