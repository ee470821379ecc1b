/*
 * Asks the desktop portal over the session bus for the colour scheme and the animation switch,
 * then follows their changes. The values read at the start and the ones the change signal brings
 * meet in applySetting, which strips D-Bus wrapping, stores the result and emits a signal only
 * when the stored state really changes. Connect to those signals before connectToPortal, or read
 * the getters after it, to get the initial state.
 */
#include "DesktopAppearance.h"
#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tarnwell {
namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
constexpr auto kColorSchemeKey = "color-scheme";
constexpr auto kInterfaceNamespace = "org.gnome.desktop.interface";
constexpr auto kAnimationsKey = "enable-animations";
constexpr int kReadTimeoutMs = 1000;

// Read() wraps the value in one variant more than the signal does; unwrap them all.
QVariant unwrap(QVariant value) {
    // canConvert alone is not enough as a condition, so the exact type is compared too and only
    // real QDBusVariant wrappers are peeled off.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that Qt has not demarshalled yet arrives as a QDBusArgument. Only one that holds a
    // variant is opened here, and the recursion handles further layers; other contents are
    // returned as they are.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::VariantType) {
            QDBusVariant inner;
            argument >> inner;
            return unwrap(inner.variant());
        }
    }
    return value;
}

std::optional<QVariant> readSetting(const QString& nameSpace, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << nameSpace << key;
    // Blocks the calling thread for up to a second per setting, so the two reads at the start can
    // take about two seconds when the portal is silent.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kReadTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return unwrap(reply.arguments().first());
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

void DesktopAppearance::connectToPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The subscription comes before the reads, so a change that happens between the two steps is
    // not missed. The SLOT text is matched at run time and must be kept in step with the slot's
    // signature.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (auto value = readSetting(kAppearanceNamespace, kColorSchemeKey)) applySetting(kAppearanceNamespace, kColorSchemeKey, *value);
    if (auto value = readSetting(kInterfaceNamespace, kAnimationsKey)) applySetting(kInterfaceNamespace, kAnimationsKey, *value);
}

void DesktopAppearance::applySetting(const QString& nameSpace, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    if (nameSpace == QLatin1String(kAppearanceNamespace) && key == QLatin1String(kColorSchemeKey)) {
        bool ok = false;
        const uint number = value.toUInt(&ok);
        // 1 gives preferDark, while 7 or a value that is not a number falls back to noPreference.
        const ColorScheme scheme = ok && number <= 2 ? static_cast<ColorScheme>(number) : ColorScheme::noPreference;
        if (scheme == colorScheme_) return;
        colorScheme_ = scheme;
        emit colorSchemeChanged();
    } else if (nameSpace == QLatin1String(kInterfaceNamespace) && key == QLatin1String(kAnimationsKey)) {
        // Only a valid value that converts to false reduces motion; an invalid one counts as
        // animations on.
        const bool reduce = value.isValid() && !value.toBool();
        if (reduce == reduceMotion_) return;
        reduceMotion_ = reduce;
        emit reduceMotionChanged();
    }
}

void DesktopAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    applySetting(nameSpace, key, value.variant());
}

} // namespace tarnwell
