#pragma once

#include "ViewPresentation.h"

#include <QString>

namespace tarnwell {

// The storage cleanup card's derived values, chosen by `isAutoDeleteEnabled`.
class StorageCleanupPresentation : public ViewPresentation {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName NOTIFY changed)
    // A colour role of the theme: "accent" when on, "secondaryText" when off.
    Q_PROPERTY(QString symbolTint READ symbolTint NOTIFY changed)
    Q_PROPERTY(bool showsExplanation READ showsExplanation NOTIFY changed)

public:
    explicit StorageCleanupPresentation(QObject* parent = nullptr);
    QString symbolName() const;
    QString symbolTint() const;
    bool showsExplanation() const { return enabled_; }

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    bool enabled_ = false;
};

} // namespace tarnwell
