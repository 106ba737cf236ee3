#include <malloc.h>

#include <QFont>
#include <QTranslator>

#include "app_style.h"
#include "config.h"
#include "singleapplication.h"
#include "translations.h"

namespace {

constexpr char kInstanceKey[] = "Merovan.OstrelOpcUAServer-1B7E4D20-6A3C-4F85-9D02-C31E57A8B6F9";

}  // namespace

int main(int argc, char* argv[]) {
    // One malloc arena for every thread: a configuration is loaded and saved on a worker thread,
    // and a fresh arena for it grows by small steps of its own, which made a 300,000-tag file
    // take several times as long as on the GUI thread.
    mallopt(M_ARENA_MAX, 1);
    Q_INIT_RESOURCE(Config);
    SingleApplication app(argc, argv, kInstanceKey);
    QCoreApplication::setOrganizationName("IC Merovan");
    QCoreApplication::setApplicationName("OstrelOpcUAServer");

    QTranslator toolkit_translator;
    install_translations(toolkit_translator, *new QTranslator(&app));
    QApplication::setFont(QFont("Sans Serif"));
    install_app_style();

    Config window;
    app.setActiveWindow(&window);
    QObject::connect(&app, &SingleApplication::newInstanceStarted, &app,
                     &SingleApplication::activateWindow);
    return app.exec();
}
