#include "SpinnerIconEngine.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwell {
namespace {

constexpr double kBadgeInset = 1.0;
constexpr double kBadgeRadius = 3.5;
constexpr double kDotDiameter = 3.0;
constexpr double kArcRadius = 4.8;
constexpr double kArcWidth = 1.4;
constexpr double kArcSpan = 153.0;
constexpr double kFirstArcStart = -27.0;
constexpr double kSecondArcStart = 153.0;

// Qt's arcs count degrees counter-clockwise on screen, as a y-up drawing does, so the angles
// carry over unchanged.
QPainterPath arc(const QPointF& centre, double startDegrees) {
    const QRectF bounds(centre.x() - kArcRadius, centre.y() - kArcRadius, 2 * kArcRadius, 2 * kArcRadius);
    QPainterPath path;
    path.arcMoveTo(bounds, startDegrees);
    path.arcTo(bounds, startDegrees, kArcSpan);
    return path;
}

} // namespace

void SpinnerIconEngine::drawFrame(QPainter& painter, const QRectF& rect, double rotationDegrees) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / kCanvasPoints, rect.height() / kCanvasPoints);

    const QRectF canvas(0, 0, kCanvasPoints, kCanvasPoints);
    QPainterPath badge;
    badge.setFillRule(Qt::WindingFill);
    badge.addRoundedRect(canvas.adjusted(kBadgeInset, kBadgeInset, -kBadgeInset, -kBadgeInset), kBadgeRadius,
                         kBadgeRadius);
    painter.fillPath(badge, QColor::fromRgbF(37 / 255.0f, 99 / 255.0f, 235 / 255.0f, 1.0f));

    const QPointF centre = canvas.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(centre.x() - kDotDiameter / 2, centre.y() - kDotDiameter / 2, kDotDiameter, kDotDiameter));

    // Turning the arcs clockwise by the angle is subtracting it from their start angles. Taken
    // modulo 360 and drawn in the order of their starts, a half turn gives exactly the same two
    // arcs: the second arc is the first turned by 180 degrees.
    std::array<double, 2> starts = {std::fmod(kFirstArcStart - rotationDegrees, 360.0),
                                    std::fmod(kSecondArcStart - rotationDegrees, 360.0)};
    for (double& start : starts) {
        if (start < 0) start += 360.0;
    }
    std::sort(starts.begin(), starts.end());
    QPen stroke(QColor::fromRgbF(1, 1, 1, 0.95f), kArcWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    for (double start : starts) painter.drawPath(arc(centre, start));
    painter.restore();
}

void SpinnerIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    if (!painter || !painter->isActive()) return;  // nothing to draw into: this frame stays empty
    drawFrame(*painter, rect, rotationDegrees_);
}

QPixmap SpinnerIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

// `size` is in device pixels already (QIcon multiplies by the scale before asking).
QPixmap SpinnerIconEngine::scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawFrame(painter, QRectF(QPointF(0, 0), QSizeF(size)), rotationDegrees_);
    return pixmap;
}

QSize SpinnerIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const int side = qMin(size.width(), size.height());
    return QSize(side, side);
}

QList<QSize> SpinnerIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    // Any size draws sharply; these are the ones tray hosts commonly ask for.
    return {QSize(16, 16), QSize(18, 18), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(36, 36),
            QSize(48, 48), QSize(64, 64)};
}

QIconEngine* SpinnerIconEngine::clone() const { return new SpinnerIconEngine(rotationDegrees_); }

QString SpinnerIconEngine::key() const { return QStringLiteral("TarnwellSpinner"); }

} // namespace tarnwell
