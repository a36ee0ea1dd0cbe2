/*
 * Keeps a copy of the last menu it was given and turns it into a chip and, on request, into QMenu
 * entries. `render` updates the chip at once, while `fill` reads the kept copy, so the entries
 * match the latest `render`. A picked entry hands its action to the callback given at
 * construction.
 */
#include "ComposerMenuButton.hpp"

#include "ModelChoicesMenu.hpp"
#include "Text.hpp"

#include <QMenu>

#include <map>

namespace fb {

ComposerMenuButton::ComposerMenuButton(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : MenuChip(Chevron::afterText, parent), choose_(std::move(choose)) {}

void ComposerMenuButton::render(const ComposerMenu& menu) {
    if (menu == menu_) return;
    menu_ = menu;
    setChip(menu_.chip.icon, menu_.chip.text, menu_.accessibility, menu_.help);
    setEnabled(menu_.enabled);
}

void ComposerMenuButton::fill(QMenu& into) const {
    for (const auto& item : menu_.items) {
        if (item.kind == ComposerMenuItem::Kind::divider) {
            into.addSeparator();
            continue;
        }
        auto* action = into.addAction(menuText(qs(item.text)));
        if (item.kind == ComposerMenuItem::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(item.on);
        }
        // The callback and the action are captured by value, and the menu is the connection's
        // context, so the connection ends with the menu.
        connect(action, &QAction::triggered, &into,
                [choose = choose_, chosen = item.action] { choose(chosen); });
    }
    if (menu_.models.empty()) return;
    // The entries are copied into the callbacks: a menu may outlive a later `render`.
    std::vector<std::string> names;
    // For two models of one name `emplace` keeps the first, so both names look up its text and
    // action.
    std::map<std::string, std::pair<QString, ComposerAction>> entries;
    for (const auto& model : menu_.models) {
        names.push_back(model.model);
        entries.emplace(model.model, std::pair{qs(model.text), model.pick});
    }
    addModelChoices(
        into, names, [entries](const std::string& name) { return entries.at(name).first; },
        [entries, choose = choose_](const std::string& name) { choose(entries.at(name).second); });
}

} // namespace fb
