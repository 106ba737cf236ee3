/*
 * Installs both translators with the Russian catalogues from the resource folder; a failed load is
 * ignored and the translator is installed all the same.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

void install_translations(QTranslator& toolkit, QTranslator& program) {
    QString const folder = QStringLiteral(":/Config/Translations");
    // name() gives ru_RU, and load falls back to shorter names such as qt_ru when the full one is
    // missing.
    QString const locale = QLocale(QLocale::Russian).name();
    (void)toolkit.load("qt_" + locale, folder);
    QCoreApplication::installTranslator(&toolkit);
    (void)program.load("Config_" + locale, folder);
    QCoreApplication::installTranslator(&program);
}
