#pragma once

#include <QIconEngine>

namespace tarnwell {

// One frame of the tray icon's sync spinner, drawn (not a bitmap) at whatever size and scale it
// is asked for: a blue rounded badge with a white dot and two white arcs, turned clockwise by
// the frame's angle. The geometry is given on an 18 by 18 point canvas and scaled to the target.
class SpinnerIconEngine final : public QIconEngine {
public:
    static constexpr int kCanvasPoints = 18;

    explicit SpinnerIconEngine(double rotationDegrees) : rotationDegrees_(rotationDegrees) {}

    double rotationDegrees() const { return rotationDegrees_; }

    // Draws the frame into `rect` (scaled from the 18-point canvas).
    static void drawFrame(QPainter& painter, const QRectF& rect, double rotationDegrees);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    const double rotationDegrees_;
};

} // namespace tarnwell
