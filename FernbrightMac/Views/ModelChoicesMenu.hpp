#pragma once
// The model entries of a model menu: flat up to 16 models, else one submenu per group.

#include <QMenu>

#include <functional>
#include <string>
#include <vector>

namespace fb {

void addModelChoices(QMenu& menu, const std::vector<std::string>& models,
                     const std::function<QString(const std::string&)>& label,
                     const std::function<void(const std::string&)>& pick);

} // namespace fb
