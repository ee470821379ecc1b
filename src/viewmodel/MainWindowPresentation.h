#pragma once

#include "ViewPresentation.h"

#include <QString>
#include <QVariantList>

namespace tarnwell {

// The root view's derived values: the colour scheme, the error banner's presence, the texts of
// the pre-sync question and the theme picker's rows.
class MainWindowPresentation : public ViewPresentation {
    Q_OBJECT
    // The desktop's appearance, used while the theme is "system".
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // Presence decides, not content: an empty message still shows the banner.
    Q_PROPERTY(bool showsErrorBanner READ showsErrorBanner NOTIFY changed)
    Q_PROPERTY(QString preSyncMessage READ preSyncMessage NOTIFY changed)
    Q_PROPERTY(QString preSyncRolloverTitle READ preSyncRolloverTitle NOTIFY changed)
    // {raw, label, symbol} in the order system, light, dark.
    Q_PROPERTY(QVariantList themeOptions READ themeOptions CONSTANT)

public:
    explicit MainWindowPresentation(QObject* parent = nullptr);

    bool systemDark() const { return systemDark_; }
    void setSystemDark(bool dark);
    bool dark() const { return dark_; }
    bool showsErrorBanner() const { return showsErrorBanner_; }
    QString preSyncMessage() const { return preSyncMessage_; }
    QString preSyncRolloverTitle() const { return preSyncRolloverTitle_; }
    static QVariantList themeOptions();

signals:
    void systemDarkChanged();

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    bool systemDark_ = false;
    bool dark_ = false;
    bool showsErrorBanner_ = false;
    QString preSyncMessage_;
    QString preSyncRolloverTitle_;
};

} // namespace tarnwell
