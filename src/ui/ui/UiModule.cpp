/*
 * Prepares QML for the main window. One guarded block selects the software renderer and registers
 * the C++ types under a single module name, and the view's URL is handed out only after that block
 * has run.
 */
#include "ui/UiModule.h"

#include "ui/TintedSvg.h"
#include "viewmodel/AccountCardPresentation.h"
#include "viewmodel/HeroStatusPresentation.h"
#include "viewmodel/MainWindowPresentation.h"
#include "viewmodel/NetworkInspectorPresentation.h"
#include "viewmodel/NewAlbumPopoverPresentation.h"
#include "viewmodel/QuarantineReviewPresentation.h"
#include "viewmodel/RouteCardPresentation.h"
#include "viewmodel/StorageCleanupPresentation.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqml.h>

namespace tarnwell::ui {

void registerUi()
{
    // The initialiser of a local static runs once, so later calls skip the whole block.
    static const bool registered = [] {
        if (QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The native types of the window's QML; the QML files themselves find each other as
        // neighbours in the module's resource folder.
        constexpr auto uri = "Tarnwell.Ui.Native";
        // QML finds each type by the name in the string, after importing Tarnwell.Ui.Native 1.0. A
        // class can be renamed in C++ without touching the QML as long as its string stays.
        qmlRegisterType<TintedSvg>(uri, 1, 0, "TintedSvg");
        qmlRegisterType<MainWindowPresentation>(uri, 1, 0, "MainWindowPresentation");
        qmlRegisterType<HeroStatusPresentation>(uri, 1, 0, "HeroStatusPresentation");
        qmlRegisterType<AccountCardPresentation>(uri, 1, 0, "AccountCardPresentation");
        qmlRegisterType<StorageCleanupPresentation>(uri, 1, 0, "StorageCleanupPresentation");
        qmlRegisterType<RouteCardPresentation>(uri, 1, 0, "RouteCardPresentation");
        qmlRegisterType<NewAlbumPopoverPresentation>(uri, 1, 0, "NewAlbumPopoverPresentation");
        qmlRegisterType<NetworkInspectorPresentation>(uri, 1, 0, "NetworkInspectorPresentation");
        qmlRegisterType<QuarantineReviewPresentation>(uri, 1, 0, "QuarantineReviewPresentation");
        return true;
    }();
    (void)registered;
}

QUrl mainWindowViewUrl()
{
    // Done first because a view that imports the native module cannot load before its types are
    // registered.
    registerUi();
    return QUrl(QStringLiteral("qrc:/qt/qml/Tarnwell/Ui/MainWindowView.qml"));
}

} // namespace tarnwell::ui
