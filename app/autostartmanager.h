#pragma once

#include <QObject>
#include <QString>

// Start at login through a desktop entry in the XDG autostart folders: the user's
// ("$XDG_CONFIG_HOME/autostart/", else "~/.config/autostart/") and the system's. An empty
// application name means the toolkit's application name.
class AutoStartManager : public QObject {
    Q_OBJECT

public:
    explicit AutoStartManager(QObject* parent = nullptr,
                              QString system_folder = "/etc/xdg/autostart/")
        : QObject(parent), system_folder_(std::move(system_folder)) {}

    // An entry counts unless it is hidden; the user's entry stands for the system's of the
    // same name, as the desktop reads them.
    bool isAutoStartEnabled(QString const& appName = QString()) const;
    bool enableAutoStart(QString const& appName = QString());
    bool disableAutoStart(QString const& appName = QString());

    static QString user_folder();
    QString system_folder() const { return system_folder_; }
    // The program path as an Exec value: quoted where the desktop entry format reserves one of
    // its characters (a blank, among others), with the format's escapes.
    static QString exec_value(QString const& program);

private:
    static QString entry_name(QString const& appName);
    bool isAutoStartEnabledLinux(QString const& appName) const;
    bool enableAutoStartLinux(QString const& appName, QString const& exec);
    bool disableAutoStartLinux(QString const& appName);

    QString system_folder_;
};
