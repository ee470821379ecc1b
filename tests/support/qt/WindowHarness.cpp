/*
 * Shows the main window's QML in a real QQuickView over a test view model, drives it with
 * simulated clicks and keys, and gathers warnings meanwhile. Items are looked up by objectName,
 * and input is followed by settle(), so the next lookup sees finished layout. The process-wide
 * message handler and the QML engine both feed one list guarded by warningsMutex. previousHandler
 * is a single slot, so one harness must end before the next begins.
 */
#include "support/qt/WindowHarness.h"

#include "platform/XdgPaths.h"
#include "ui/UiModule.h"
#include "viewmodel/MainLoopTimers.h"

#include <QCoreApplication>
#include <QMutex>
#include <QQmlEngine>
#include <QTest>
#include <QtGlobal>

namespace tarnwell::test {
namespace {

// Messages of warning level and above, from any harness of the process.
QMutex warningsMutex;
QStringList collectedWarnings;
QtMessageHandler previousHandler = nullptr;

void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Compared by name because QtInfoMsg has the highest value in the enum, so a test such as "at
    // least QtWarningMsg" would let it in.
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningsMutex);
        collectedWarnings.append(message);
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

// Depth-first search in which the first match wins and a set `found` ends the remaining calls. It
// follows both QObject children and visual child items, because an item made by a delegate can
// have a visual parent without being that parent's QObject child.
void collectChildren(QObject* object, const QString& name, QObject*& found)
{
    if (found != nullptr || object == nullptr)
        return;
    if (object->objectName() == name) {
        found = object;
        return;
    }
    for (QObject* child : object->children())
        collectChildren(child, name, found);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems())
            collectChildren(child, name, found);
    }
}

} // namespace

WindowHarness::WindowHarness() : WindowHarness(Options{}) {}

WindowHarness::WindowHarness(Options options) : options_(options)
{
    {
        QMutexLocker lock(&warningsMutex);
        collectedWarnings.clear();
        previousHandler = qInstallMessageHandler(collectWarning);
    }
    rig_ = std::make_unique<ViewModelRig>();
    if (options_.wire) {
        Wiring wiring = options_.wire(*rig_, desktop_);
        // Taken over before the view model is built and released after it in the destructor, so
        // whatever the services rely on outlives their user.
        wired_ = std::move(wiring.keep);
        viewModel_ = std::make_unique<MenuBarViewModel>(std::move(wiring.services));
    } else {
        viewModel_ = std::make_unique<MenuBarViewModel>(rig_->services(engine_, MainLoopTimers::qt(), desktop_));
    }

    ui::registerUi();  // before the first window: it picks the scene graph
    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    // Connected before setSource(), so errors raised while the QML loads are caught too.
    QObject::connect(view_->engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& errors) {
        QMutexLocker lock(&warningsMutex);
        for (const QQmlError& error : errors)
            collectedWarnings.append(error.toString());
    });
    // Has to precede setSource(), which creates the root object with these values; bindings then
    // never see a missing view model.
    view_->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel_.get())},
                                 {QStringLiteral("darkMode"), options_.darkMode},
                                 {QStringLiteral("reduceMotion"), options_.reduceMotion}});
    // TARNWELL_UI_QML_DIR: a folder of the module's QML files (with its qmldir) to load instead
    // of the resources, to try a change of the QML without rebuilding.
    const QString qmlFolder = qEnvironmentVariable("TARNWELL_UI_QML_DIR");
    view_->setSource(qmlFolder.isEmpty() ? ui::mainWindowViewUrl()
                                         : QUrl::fromLocalFile(qmlFolder + QStringLiteral("/MainWindowView.qml")));
    // Null when the QML failed to load; openWindow() turns that into a test failure.
    if (QQuickItem* content = root()) {
        view_->resize(int(content->width()), int(content->height()));
        // The window follows the content's width, as the window controller does it.
        QObject::connect(content, &QQuickItem::widthChanged, view_.get(),
                         [this, content] { view_->resize(int(content->width()), int(content->height())); });
    }
    view_->show();
    if (!QTest::qWaitForWindowExposed(view_.get()))
        qWarning("The window content was never exposed");
    settle();
}

WindowHarness::~WindowHarness()
{
    // The view goes first because its bindings read the view model. settle() then delivers pending
    // deletions while wired_ still exists, and it copes with the missing view. The handler is put
    // back last, so messages from the teardown still pass through it.
    view_.reset();
    viewModel_.reset();
    settle();
    wired_.reset();
    QMutexLocker lock(&warningsMutex);
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QQuickItem* WindowHarness::root() const { return view_->rootObject(); }

QObject* WindowHarness::find(const QString& objectName) const
{
    QObject* found = nullptr;
    collectChildren(root(), objectName, found);
    // Popup contents hang from the window's overlay, which lies under contentItem and outside the
    // root object.
    if (found == nullptr)
        collectChildren(view_->contentItem(), objectName, found);
    return found;
}

QQuickItem* WindowHarness::item(const QString& objectName) const
{
    return qobject_cast<QQuickItem*>(find(objectName));
}

QString WindowHarness::text(const QString& objectName) const
{
    QObject* object = find(objectName);
    // A missing object and an empty text both give an empty string, so check find() where the
    // difference matters.
    return object == nullptr ? QString() : object->property("text").toString();
}

bool WindowHarness::shown(const QString& objectName) const
{
    QObject* object = find(objectName);
    // isVisible() also takes hidden ancestors into account, and an item without a window is in no
    // scene.
    if (auto* target = qobject_cast<QQuickItem*>(object))
        return target->isVisible() && target->window() != nullptr;
    return object != nullptr && object->property("visible").toBool();  // a popup
}

void WindowHarness::settle(int milliseconds)
{
    QCoreApplication::processEvents();
    // processEvents() alone does not deliver deleteLater() requests when no event loop is running,
    // so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (milliseconds > 0)
        QTest::qWait(milliseconds);
    QCoreApplication::processEvents();
    // A rendered frame runs the polish of the layouts, so sizes and line counts are current.
    if (view_)
        (void)view_->grabWindow();
}

// Moves just the nearest enclosing flickable, and no further than needed. With a view 200 high at
// contentY 0 and content 500 high, a target from 260 to 300 gives contentY 300 - 200 = 100, within
// the limit of 300. `target` must not be null.
void WindowHarness::scrollIntoView(QQuickItem* target)
{
    for (QQuickItem* parent = target->parentItem(); parent != nullptr; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        QQuickItem* content = parent->property("contentItem").value<QQuickItem*>();
        const QRectF rect = target->mapRectToItem(content, QRectF(0, 0, target->width(), target->height()));
        const qreal top = parent->property("contentY").toReal();
        const qreal maxY = qMax<qreal>(0, parent->property("contentHeight").toReal() - parent->height());
        if (rect.top() < top)
            parent->setProperty("contentY", qBound<qreal>(0, rect.top(), maxY));
        else if (rect.bottom() > top + parent->height())
            parent->setProperty("contentY", qBound<qreal>(0, rect.bottom() - parent->height(), maxY));
        settle();
        return;
    }
}

QQuickItem* WindowHarness::listRow(QQuickItem* list, int index)
{
    if (list == nullptr)
        return nullptr;
    // A list view creates delegates only around its visible part, so itemAtIndex() would give null
    // for a distant row that was not brought into view first.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
    settle();
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
    return row;
}

void WindowHarness::click(QQuickItem* target)
{
    if (target == nullptr) {
        // This warning lands in collectedWarnings, so a mistyped name fails the test at
        // closeWindow().
        qWarning("click: no such item");
        return;
    }
    scrollIntoView(target);
    // Computed after the scrolling, which changes the item's place in the scene.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
}

void WindowHarness::click(const QString& objectName) { click(item(objectName)); }

void WindowHarness::key(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(view_.get(), Qt::Key(key), modifiers);
    settle();
}

void WindowHarness::setDarkMode(bool dark)
{
    root()->setProperty("darkMode", dark);
    settle();
}

QImage WindowHarness::grab()
{
    settle();
    return view_->grabWindow();
}

QStringList WindowHarness::warnings() const
{
    QMutexLocker lock(&warningsMutex);
    return collectedWarnings;
}

bool openWindow(std::unique_ptr<WindowHarness>& harness)
{
    // Pass an empty pointer: the new harness is built before the assignment would destroy an old
    // one.
    harness = std::make_unique<WindowHarness>();
    // qVerify() is called directly because QVERIFY returns no value, while the caller needs the
    // bool to stop its test.
    return QTest::qVerify(harness->root() != nullptr, "harness->root() != nullptr",
                          qPrintable(harness->warnings().join('\n')), __FILE__, __LINE__);
}

void closeWindow(std::unique_ptr<WindowHarness>& harness)
{
    // A failed QVERIFY2 returns only from verifyNoWarnings(), so the window is still closed below.
    if (harness)
        verifyNoWarnings(*harness);
    harness.reset();
}

void verifyNoWarnings(const WindowHarness& harness)
{
    const QStringList warnings = harness.warnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

} // namespace tarnwell::test
