#pragma once
// What the middle column shows until the task detail, the Mine group view and the composer take their
// places: the record's title and where it stands.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

namespace fb {

QWidget* makeTaskPage(const TaskRecord& task);
QWidget* makeGroupPage(const MineGroup& group);
QWidget* makeComposerPage(const AppModel& model);

} // namespace fb
