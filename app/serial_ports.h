#pragma once

#include <QString>

class QComboBox;

// Whether a serial port is there on this machine; the tests stand in their own.
extern bool (*serial_port_exists)(QString const& path);

// Selects in a list of serial ports the first one this machine has, so that a route or channel
// the operator has not set yet does not name a port that is not there; the first entry where
// none is there.
void select_present_port(QComboBox* ports);
