#include "autostartmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

QString AutoStartManager::user_folder() {
    return QDir::homePath() + "/.config/autostart/";
}

QString AutoStartManager::system_folder() {
    return "/etc/xdg/autostart/";
}

QString AutoStartManager::entry_name(QString const& appName) {
    return (appName.isEmpty() ? QCoreApplication::applicationName() : appName) + ".desktop";
}

bool AutoStartManager::isAutoStartEnabled(QString const& appName) const {
    return isAutoStartEnabledLinux(appName);
}

bool AutoStartManager::enableAutoStart(QString const& appName) {
    return enableAutoStartLinux(appName, QCoreApplication::applicationFilePath());
}

bool AutoStartManager::disableAutoStart(QString const& appName) {
    return disableAutoStartLinux(appName);
}

bool AutoStartManager::isAutoStartEnabledLinux(QString const& appName) const {
    for (QString const& folder : {user_folder(), system_folder()})
        if (QFileInfo::exists(folder + entry_name(appName)))
            return true;
    return false;
}

bool AutoStartManager::enableAutoStartLinux(QString const& appName, QString const& exec) {
    QString target = user_folder();
    QString const home = QDir::homePath();
    for (QString const& folder : {user_folder(), system_folder()}) {
        if (QFileInfo::exists(folder) || folder.startsWith(home)) {
            target = folder;
            break;
        }
    }
    QDir().mkpath(target);
    QFile file(target + entry_name(appName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QString const name = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << exec << "\n"
        << "Hidden=false\n"
        << "NoDisplay=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
    return true;
}

bool AutoStartManager::disableAutoStartLinux(QString const& appName) {
    for (QString const& folder : {user_folder(), system_folder()}) {
        QString const path = folder + entry_name(appName);
        if (QFileInfo::exists(path))
            return QFile::remove(path);
    }
    return false;
}
