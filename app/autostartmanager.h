#pragma once

#include <QObject>
#include <QString>

// Start at login through a desktop entry in the XDG autostart folders. An empty application name
// means the toolkit's application name.
class AutoStartManager : public QObject {
    Q_OBJECT

public:
    explicit AutoStartManager(QObject* parent = nullptr) : QObject(parent) {}

    bool isAutoStartEnabled(QString const& appName = QString()) const;
    bool enableAutoStart(QString const& appName = QString());
    bool disableAutoStart(QString const& appName = QString());

private:
    static QString user_folder();
    static QString system_folder();
    static QString entry_name(QString const& appName);
    bool isAutoStartEnabledLinux(QString const& appName) const;
    bool enableAutoStartLinux(QString const& appName, QString const& exec);
    bool disableAutoStartLinux(QString const& appName);
};
