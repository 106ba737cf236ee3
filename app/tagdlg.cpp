#include "tagdlg.h"

#include <QMessageBox>

#include "model/tag.h"
#include "model/tags_folder.h"

TagDlg::TagDlg(QWidget* parent, ostrel::UNode* node)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint), node_(node) {
    ui_.setupUi(this);
    ui_.name->setMaxLength(static_cast<int>(ostrel::UNode::kMaxNameLength));
    if (node_)
        ui_.name->setText(QString::fromStdString(node_->name()));
    connect(ui_.ok, &QPushButton::clicked, this, &TagDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TagDlg::refuse(QString const& text) {
    QMessageBox::critical(this, tr("Error"), text);
}

void TagDlg::accept() {
    if (!node_) {
        QDialog::accept();
        return;
    }
    QString const text = ui_.name->text();
    if (text.isEmpty())
        return refuse(tr("Name field should be defined."));
    std::string const name = text.toStdString();
    if (auto* folder = dynamic_cast<ostrel::TagsFolder*>(node_)) {
        if (ostrel::UNode* device = folder->parent()) {
            ostrel::UNode* const other = device->find_child(name);
            if (other && other != folder)
                return refuse(tr("Tag's type '%1' already defined.").arg(text));
        }
        for (ostrel::Tag* tag : folder->tags())
            tag->folder_ = name;
        folder->set_name(name);
    }
    QDialog::accept();
}
