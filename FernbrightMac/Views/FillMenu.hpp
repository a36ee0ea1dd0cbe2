#pragma once
// The per-task items and a Mine group row's items put into a toolkit menu, each carried out on the model
// or the desktop when chosen.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"

#include <QMenu>

namespace fb {

void fillTaskMenu(QMenu& menu, AppModel& model, const TaskRecord& task, Desktop& desktop);
void fillMineMenu(QMenu& menu, AppModel& model, const MineGroup& group, Desktop& desktop);

} // namespace fb
