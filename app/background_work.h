#pragma once

#include <QString>
#include <functional>

#include "runtime/progress_indicator.h"

class QWidget;

// Runs `work` on a thread of its own while the GUI thread keeps its event loop: the window keeps
// painting and holds back the operator's input, and once the work has lasted kQuietMs a
// window-modal progress dialog titled `title` shows its position and offers Cancel (which the
// work learns from the indicator). Returns what `work` returned; false when it threw.
//
// The work may read the configuration tree (nothing on the GUI thread changes it meanwhile) or
// build a tree of its own; it must not touch a widget.
bool run_in_background(QWidget* parent, QString const& title,
                       std::function<bool(ProgressIndicator&)> const& work);

// How long the work runs before the progress dialog shows: a quick save or open flashes nothing.
constexpr int kQuietMs = 300;
