#pragma once

#include "ViewPresentation.h"

#include <QString>

namespace tarnwell {

// The account card's derived value: the account line of the signed-in form.
class AccountCardPresentation : public ViewPresentation {
    Q_OBJECT
    // `userEmail`, or "Google Hesabı" when it is absent (an empty address stays empty).
    Q_PROPERTY(QString accountLine READ accountLine NOTIFY changed)

public:
    explicit AccountCardPresentation(QObject* parent = nullptr);
    QString accountLine() const { return accountLine_; }

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    QString accountLine_;
};

} // namespace tarnwell
