#include "serial_ports.h"

#include <QComboBox>
#include <QFileInfo>

bool (*serial_port_exists)(QString const& path) = [](QString const& path) {
    return QFileInfo::exists(path);
};

void select_present_port(QComboBox* ports) {
    int present = 0;
    while (present < ports->count() && !serial_port_exists(ports->itemText(present)))
        ++present;
    ports->setCurrentIndex(present < ports->count() ? present : 0);
}
