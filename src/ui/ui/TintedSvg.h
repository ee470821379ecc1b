#pragma once

#include <QColor>
#include <QQuickItem>
#include <QString>

namespace tarnwell::ui {

// Draws one bootstrap-icons SVG in a single colour: the icons draw with "currentColor", which is
// replaced by `color` before rendering, so tinting needs no shader (the software scene graph has
// none). The icon keeps its square aspect, centred in the item. The rendered image is shared by
// every symbol of the same file, colour and size, so a window full of symbols renders each once.
class TintedSvg : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString file READ file WRITE setFile NOTIFY fileChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit TintedSvg(QQuickItem* parent = nullptr);

    QString file() const { return file_; }
    void setFile(const QString& file);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void fileChanged();
    void colorChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QString file_;
    QColor color_{Qt::black};
    qint64 shownImage_ = 0;  // the cache key of the image the node holds, 0 for none
};

} // namespace tarnwell::ui
