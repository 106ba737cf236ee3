#include "settingsdlg.h"

#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <algorithm>

#include "model/paths.h"
#include "runtime/log.h"

namespace {

constexpr int kMiB = 20;  // sizes are shown in MiB: bytes shifted by 20

// A byte count as whole MiB, held to the spin box's range.
int to_mib(uint64_t bytes, QSpinBox const* box) {
    uint64_t const mib = bytes >> kMiB;
    return static_cast<int>(std::clamp<uint64_t>(mib, box->minimum(), box->maximum()));
}

QString folder_text(std::filesystem::path const& path) {
    return QString::fromStdString(path.u8string());
}

}  // namespace

SettingsDlg::SettingsDlg(QWidget* parent, SettingsInit init)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    ui_.setupUi(this);
    ui_.log_group->setChecked(Log::enabled_);
    ui_.max_file_size->setValue(to_mib(Log::max_file_size_, ui_.max_file_size));
    ui_.max_full_size->setValue(to_mib(Log::max_full_size_, ui_.max_full_size));
    ui_.auto_load->setChecked(init.auto_start);
    ui_.port_number->setValue(init.port);

    connect(ui_.ok, &QPushButton::clicked, this, &SettingsDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_.log_working_button, &QPushButton::clicked, this,
            &SettingsDlg::directory_button_pushed);

    ui_.log_working_dir->setText(folder_text(Log::default_save_path_));
    auto* completer = new QCompleter(ui_.log_working_dir);
    auto* folders = new QFileSystemModel(completer);
    folders->setRootPath(QString());
    folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    completer->setModel(folders);
    ui_.log_working_dir->setCompleter(completer);
}

void SettingsDlg::accept() {
    Log::enabled_ = ui_.log_group->isChecked();
    Log::max_file_size_ = static_cast<uint64_t>(ui_.max_file_size->value()) << kMiB;
    Log::max_full_size_ = static_cast<uint64_t>(ui_.max_full_size->value()) << kMiB;
    // An empty field stands for the default journal folder rather than the working directory.
    QString const folder = ui_.log_working_dir->text().trimmed();
    Log::default_save_path_ =
        folder.isEmpty()
            ? local_appdata_path()
            : std::filesystem::u8path(QDir::toNativeSeparators(folder).toUtf8().toStdString());
    QDialog::accept();
}

void SettingsDlg::directory_button_pushed(bool) {
    QString const text = ui_.log_working_dir->text().trimmed();
    // The picker opens in the folder shown; one not made yet opens it in the nearest folder
    // above it that is there.
    QString start = QDir::cleanPath(text.isEmpty() ? folder_text(Log::default_save_path_) : text);
    while (!QFileInfo(start).isDir() && QFileInfo(start).path() != start)
        start = QFileInfo(start).path();
    QString const chosen = QFileDialog::getExistingDirectory(
        this, "Выберите папку", start,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!chosen.isEmpty())
        ui_.log_working_dir->setText(QDir::toNativeSeparators(chosen));
}
