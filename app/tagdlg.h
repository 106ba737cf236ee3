#pragma once

#include <QDialog>

#include "ui_tagdlg.h"

namespace ostrel {
class UNode;
}

// Renames a tag folder of a controller, together with the folder field of every tag in it. A
// name that another folder of the same controller carries is refused.
class TagDlg : public QDialog {
    Q_OBJECT

public:
    TagDlg(QWidget* parent, ostrel::UNode* node);

    void accept() override;

    Ui_TagDlg ui_;

private:
    void refuse(QString const& text);

    ostrel::UNode* const node_;
};
