#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QVariant>

namespace tarnwell {

// The desktop's appearance settings, read through the XDG desktop portal's Settings interface
// (org.freedesktop.appearance color-scheme, and the desktop's animation switch
// org.gnome.desktop.interface enable-animations) and followed through its SettingChanged
// signal. Without a session bus or a portal: no dark preference and animations on. Main thread.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    // color-scheme values of the portal.
    enum class ColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

    explicit DesktopAppearance(QObject* parent = nullptr);

    // Reads both settings once and subscribes to changes; without a portal the defaults stay.
    void connectToPortal();

    ColorScheme colorScheme() const { return colorScheme_; }
    bool reduceMotion() const { return reduceMotion_; }

    // Applies one setting as the portal reports it (also used by the change signal).
    void applySetting(const QString& nameSpace, const QString& key, const QVariant& value);

signals:
    void colorSchemeChanged();
    void reduceMotionChanged();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    ColorScheme colorScheme_ = ColorScheme::noPreference;
    bool reduceMotion_ = false;
};

} // namespace tarnwell
