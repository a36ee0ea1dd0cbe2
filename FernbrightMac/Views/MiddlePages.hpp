#pragma once
// What the middle and inspector columns show until the task detail, the Mine group view and the
// inspector take their places: the record's title and where it stands.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

namespace fb {

QWidget* makeTaskPage(const TaskRecord& task);
QWidget* makeGroupPage(const MineGroup& group);
QWidget* makeInspectorPage(const AppModel& model, const TaskRecord& task);

} // namespace fb
