/*
 * Paints a tinted SVG through two caches, one of parsed renderers and one of finished images. The
 * setters and a change of size only ask for a repaint; updatePaintNode then looks up the image and
 * uploads a texture when its key differs from the one shown. Cached entries stay for the life of
 * the process.
 */
#include "ui/TintedSvg.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSvgRenderer>
#include <QtMath>

#include <memory>

namespace tarnwell::ui {
namespace {

// One renderer per file and colour, shared by every symbol on the main thread.
QSvgRenderer* rendererFor(const QString& file, const QColor& color)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    // Alpha is left out of this key: one renderer serves every opacity of a colour, and
    // tintedImage applies the alpha when it paints.
    const QString key = file + QLatin1Char('|') + color.name(QColor::HexRgb);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return found->get();

    QFile source(QStringLiteral(":/bootstrap-icons/") + file);
    if (!source.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray svg = source.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    auto renderer = std::make_shared<QSvgRenderer>(svg);
    renderer->setAspectRatioMode(Qt::KeepAspectRatio);
    cache.insert(key, renderer);
    return renderer.get();
}

struct TintedImage {
    QImage image;
    qint64 key = 0;  // unique per image, never 0
};

// The symbol rendered at `size` (device-independent) and `ratio` as an item paints it: on
// transparent, antialiased, at the colour's opacity. Shared by every symbol on the main thread.
const TintedImage& tintedImage(const QString& file, const QColor& color, const QSizeF& size, qreal ratio)
{
    static QHash<QString, TintedImage> cache;
    static qint64 nextKey = 1;
    // Rounded up so that a fractional size loses no edge: 15 units at a ratio of 1.25 are 18.75,
    // which gives 19 pixels.
    const QSize pixels(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
    const QString key = QStringLiteral("%1|%2|%3x%4@%5")
                            .arg(file, color.name(QColor::HexArgb))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    TintedImage tinted;
    QSvgRenderer* renderer = rendererFor(file, color);
    // On failure the null image is cached as well, so the same request does not try the file
    // again, and updatePaintNode shows nothing for it.
    if (renderer != nullptr && renderer->isValid() && !pixels.isEmpty()) {
        tinted.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in device-independent units, which is why render()
        // below takes `size` and not `pixels`.
        tinted.image.setDevicePixelRatio(ratio);
        tinted.image.fill(Qt::transparent);
        QPainter painter(&tinted.image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.setOpacity(color.alphaF());
        renderer->render(&painter, QRectF(QPointF(0, 0), size));
    }
    tinted.key = nextKey++;
    // The reference points into the hash, where a later insert may move the entries: use it before
    // asking for another image.
    return *cache.insert(key, tinted);
}

} // namespace

TintedSvg::TintedSvg(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents, true);
}

void TintedSvg::setFile(const QString& file)
{
    if (file == file_)
        return;
    file_ = file;
    emit fileChanged();
    update();
}

void TintedSvg::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void TintedSvg::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* TintedSvg::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(oldNode);
    const QSizeF size(width(), height());
    const TintedImage* tinted = nullptr;
    if (!file_.isEmpty() && !size.isEmpty() && window() != nullptr)
        tinted = &tintedImage(file_, color_, size, window()->effectiveDevicePixelRatio());
    if (tinted == nullptr || tinted->image.isNull()) {
        delete node;
        shownImage_ = 0;
        return nullptr;
    }
    if (node == nullptr) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        // A new node has no texture yet; 0 matches no image key, so the test below is sure to give
        // it one.
        shownImage_ = 0;
    }
    if (shownImage_ != tinted->key) {
        node->setTexture(window()->createTextureFromImage(tinted->image));
        shownImage_ = tinted->key;
    }
    node->setRect(QRectF(QPointF(0, 0), size));
    node->setFiltering(QSGTexture::Linear);
    return node;
}

} // namespace tarnwell::ui
