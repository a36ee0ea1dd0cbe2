#pragma once
// What the middle and inspector columns show until the Mine group view, the composer and the inspector
// take their places: the record's title and where it stands.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

namespace fb {

QWidget* makeGroupPage(const MineGroup& group);
QWidget* makeComposerPage(const AppModel& model);
QWidget* makeInspectorPage(const AppModel& model, const TaskRecord& task);

} // namespace fb
