#pragma once

#include <QList>
#include <QMimeData>

class LeavesProxyModel;

namespace ostrel {
class Tag;
}

// The payload of a tag drag between two tag lists of this program: the list where the drag began
// and one tag pointer per dragged cell. Meaningful only inside the running program.
class TagsMimeData : public QMimeData {
    Q_OBJECT

public:
    LeavesProxyModel* source_proxy_ = nullptr;
    QList<ostrel::Tag*> tags_;
};
