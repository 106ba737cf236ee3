#include "autostartmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Whether an entry file sets Hidden=true, which makes the desktop ignore it.
bool hidden(QString const& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString const line = in.readLine().trimmed();
        int const eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == "Hidden")
            return line.mid(eq + 1).trimmed() == "true";
    }
    return false;
}

}  // namespace

QString AutoStartManager::user_folder() {
    QString const config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    return (config_home.isEmpty() ? QDir::homePath() + "/.config" : config_home) + "/autostart/";
}

QString AutoStartManager::entry_name(QString const& appName) {
    return (appName.isEmpty() ? QCoreApplication::applicationName() : appName) + ".desktop";
}

QString AutoStartManager::exec_value(QString const& program) {
    static QString const reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString value = program;
    value.replace('%', "%%");
    bool const quote =
        std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); });
    if (quote) {
        QString quoted;
        for (QChar c : value) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        value = '"' + quoted + '"';
    }
    // The value is a string of the format as well, whose own escape is the backslash.
    value.replace('\\', "\\\\");
    return value;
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
    for (QString const& folder : {user_folder(), system_folder_}) {
        QString const path = folder + entry_name(appName);
        if (QFileInfo::exists(path))
            return !hidden(path);
    }
    return false;
}

bool AutoStartManager::enableAutoStartLinux(QString const& appName, QString const& exec) {
    // Always the user's folder: the system's belongs to the administrator.
    QString const target = user_folder();
    QDir().mkpath(target);
    QFile file(target + entry_name(appName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QString const name = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << exec_value(exec) << "\n"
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
    for (QString const& folder : {user_folder(), system_folder_}) {
        QString const path = folder + entry_name(appName);
        if (QFileInfo::exists(path))
            return QFile::remove(path);
    }
    return false;
}
