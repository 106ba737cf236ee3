// The commands that replace, save and install the configuration as a whole.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "background_work.h"
#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "busy_section.h"
#include "config.h"
#include "failure_text.h"
#include "model/paths.h"
#include "server_root.h"

namespace {

std::string utf8(QString const& text) {
    return text.toUtf8().toStdString();
}

// A reason or warning about the file at `path`, for a box that names the file itself: a leading
// "path:line: " becomes "Line line: ", and a leading "path: " goes, so that the file is said once
// however many are told.
QString in_file(QString const& path, QString const& text) {
    if (!text.startsWith(path + ":"))
        return text;
    if (text.midRef(path.size()).startsWith(": ")) {
        QString rest = text.mid(path.size() + 2);
        if (!rest.isEmpty())
            rest[0] = rest[0].toUpper();
        return rest;
    }
    int const from = path.size() + 1;
    int end = from;
    while (end < text.size() && text[end].isDigit())
        ++end;
    if (end == from || !text.midRef(end).startsWith(": "))
        return text;
    return Config::tr("Line %1: ").arg(text.mid(from, end - from)) + text.mid(end + 2);
}

}  // namespace

QString Config::dialog_folder() const {
    // Never the working directory, which for a program started from the desktop is "/".
    return !file_folder_.isEmpty() && QFileInfo(file_folder_).isDir() ? file_folder_
                                                                      : QDir::homePath();
}

bool Config::try_save() {
    if (!isWindowModified())
        return true;
    QMessageBox::StandardButton const answer =
        QMessageBox::question(this, tr("Save"), tr("Save configuration ?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        // Discard only what has been kept: a failed or cancelled save keeps the configuration.
        save_file(file_name_);
        return !isWindowModified();
    }
    return answer == QMessageBox::No;
}

void Config::save_file(QString name) {
    if (name.isEmpty()) {
        QFileDialog dialog(this, tr("Save"), dialog_folder(), filter_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The overwrite question is asked below, for the name the file really gets.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        name = QDir::toNativeSeparators(dialog.selectedFiles().first());
        if (name.isEmpty())
            return;
        if (!name.endsWith(".xml"))
            name += ".xml";
        if (QFileInfo::exists(name) &&
            QMessageBox::warning(
                this, tr("Save"),
                QCoreApplication::translate("QFileDialog",
                                            "%1 already exists.\nDo you want to replace it?")
                    .arg(QFileInfo(name).fileName()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    } else if (!name.endsWith(".xml")) {
        name += ".xml";
    }

    bool saved = false;
    QString reason;
    {
        BusySection busy;
        try {
            reason = write_config(name);
            saved = reason.isEmpty();
        } catch (std::exception const& e) {
            reason = operator_reason(e.what());
        }
    }
    if (!saved) {
        // The window keeps its file name and its modified mark: nothing was written, and the file
        // that was there stays whole.
        QString text = tr("The configuration cannot be saved to %1.").arg(name);
        if (!reason.isEmpty())
            text += "\n" + tr("Cause: %1").arg(reason);
        QMessageBox::critical(this, tr("An error occurred"), text, QMessageBox::Ok);
        return;
    }
    file_name_ = name;
    set_file_folder(name);
    setWindowTitle(title());
    setWindowModified(false);
}

QString Config::write_config(QString const& path) {
    if (!create_file_path(utf8(path)))
        return tr("The folder %1 cannot be created.").arg(QFileInfo(path).absolutePath());
    if (save_in_background(utf8(path)))
        return {};
    std::string const& error = server_->save_error();
    return error.empty() ? tr("The save was cancelled.") : operator_reason(error);
}

bool Config::save_in_background(std::string const& path) {
    return run_in_background(this, tr("Save"), [this, &path](ProgressIndicator& progress) {
        return server_->save_config_file(path, &progress);
    });
}

bool Config::load_replacing(QString const& path, std::vector<std::string>& warnings) {
    // The file is read once, into a tree of its own on a worker thread while the window paints;
    // the window's tree is replaced only by a whole load, so that a file that cannot be read, or
    // a cancelled load, leaves it as it was.
    auto loaded_root = std::make_unique<ostrel::OpcUAServer>();
    bool const loaded =
        run_in_background(this, tr("Open"), [&loaded_root, &path](ProgressIndicator& progress) {
            return loaded_root->load_config_file(utf8(path), &progress);
        });
    warnings = loaded_root->load_warnings();
    for (std::string const& warning : warnings)
        qWarning("%s", warning.c_str());
    if (!loaded) {
        // The operator who cancelled needs no box.
        if (!loaded_root->load_cancelled())
            tell(new QMessageBox(QMessageBox::Critical, tr("An error occurred"),
                                 tr("The configuration file %1 cannot be read.").arg(path) + "\n" +
                                     in_file(path, operator_reason(loaded_root->load_error())),
                                 QMessageBox::Ok, this));
        return false;
    }
    clear();
    server_->port_ = loaded_root->port_;
    for (auto& channel : loaded_root->take_children())
        server_->add_child(channel.release());
    return true;
}

QMessageBox* Config::load_warnings_box(QString const& path,
                                       std::vector<std::string> const& warnings) {
    if (warnings.empty())
        return nullptr;
    // A plant's file may hold thousands of tags without a point: the box shows the first ones,
    // its details all of them. What was left out comes first, since a save would lose it; then
    // what stays in the configuration and reads BadConfigurationError.
    constexpr int kShown = 3;
    QStringList left_out, kept;
    for (std::string const& warning : warnings) {
        LoadWarning const shown = load_warning(warning);
        (shown.left_out ? left_out : kept) << in_file(path, shown.text);
    }
    QStringList const lines = left_out + kept;
    // Each warning runs to several lines in the box: a blank line before each.
    QString text = tr("The configuration file %1 was read with warnings:").arg(path) + "\n\n" +
                   lines.mid(0, kShown).join("\n\n");
    if (lines.size() > kShown)
        text += "\n\n" + tr("... and %1 more (see the details).").arg(lines.size() - kShown);
    if (!left_out.isEmpty())
        text += "\n\n" +
                tr("What was skipped is not in the configuration: a save writes the file without "
                   "it.");
    // What the file holds and the tree does not would be lost by a save: the configuration
    // differs from its file, and saving it is the operator's choice.
    if (!left_out.isEmpty())
        setWindowModified(true);
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Warning"), text, QMessageBox::Ok, this);
    if (lines.size() > kShown)
        box->setDetailedText(lines.join("\n\n"));
    return box;
}

void Config::tell_load_warnings(QString const& path, std::vector<std::string> const& warnings) {
    if (QMessageBox* box = load_warnings_box(path, warnings))
        tell(box);
}

void Config::select_first_node() {
    branches_proxy_->invalidate();
    ui_.tree_branches->setCurrentIndex(branches_proxy_->index(0, 0));
    update_ui();
}

void Config::new_file() {
    if (!try_save())
        return;
    BusySection busy;
    clear();
    file_name_.clear();
    setWindowTitle(title());
    branches_proxy_->invalidate();
    update_ui();
    setWindowModified(false);
}

void Config::open_file() {
    if (!try_save())
        return;
    QString const path = QDir::toNativeSeparators(
        QFileDialog::getOpenFileName(this, tr("Open"), dialog_folder(), filter_));
    if (path.isEmpty())
        return;
    std::vector<std::string> warnings;
    {
        BusySection busy;
        if (!load_replacing(path, warnings))
            return;
        file_name_ = path;
        set_file_folder(path);
        setWindowTitle(title());
        select_first_node();
        address_edit_->setText(QString::fromStdString(tcp_hostname_url(server_->port_)));
        setWindowModified(false);
    }
    // Told before anything can be saved.
    tell_load_warnings(path, warnings);
}

bool Config::get_config() {
    std::vector<std::string> warnings;
    if (!load_installed(warnings))
        return false;
    tell_load_warnings(installed_config_path(), warnings);
    return true;
}

bool Config::load_installed(std::vector<std::string>& warnings) {
    if (!try_save())
        return false;
    BusySection busy;
    if (!load_replacing(installed_config_path(), warnings))
        return false;
    file_name_.clear();
    setWindowTitle(title());
    select_first_node();
    address_edit_->setText(QString::fromStdString(tcp_hostname_url(server_->port_)));
    setWindowModified(false);
    return true;
}

void Config::set_config() {
    QString const caption = ui_.ac_set_config->toolTip();
    if (QMessageBox::question(this, caption, tr("Set configuration ?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QString const path = installed_config_path();
    bool installed = false;
    QString reason;
    {
        BusySection busy;
        try {
            reason = write_config(path);
            installed = reason.isEmpty();
        } catch (std::exception const& e) {
            reason = operator_reason(e.what());
        }
    }
    if (installed) {
        QMessageBox::information(this, caption, tr("Configuration installed"), QMessageBox::Ok);
        return;
    }
    QString text = tr("The configuration cannot be installed to %1.").arg(path);
    if (!reason.isEmpty())
        text += "\n" + tr("Cause: %1").arg(reason);
    QMessageBox::critical(this, tr("An error occurred"), text, QMessageBox::Ok);
}
