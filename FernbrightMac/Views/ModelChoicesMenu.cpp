/*
 * Fills a menu with one entry per model, whose click passes the model string to the caller's
 * `pick`. A list of up to ModelChoices::flatLimit models goes straight into the menu, titled by
 * the caller's `label`. A longer one becomes submenus from ModelChoices::groups, whose entries get
 * their titles from ModelChoices without `label`.
 */
#include "ModelChoicesMenu.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Core/ModelChoices.hpp"
#include "Text.hpp"

#include <algorithm>

namespace fb {

void addModelChoices(QMenu& menu, const std::vector<std::string>& models,
                     const std::function<QString(const std::string&)>& label,
                     const std::function<void(const std::string&)>& pick) {
    auto entry = [&](QMenu& into, const QString& title, const std::string& model) {
        // The menu that holds the entry is the connection's context, and `pick` and `model` are
        // captured by copy because the click comes after this function has returned.
        QObject::connect(into.addAction(menuText(title)), &QAction::triggered, &into,
                         [pick, model] { pick(model); });
    };
    if (models.size() <= ModelChoices::flatLimit) {
        for (const auto& model : models)
            entry(menu, label(model), model);
        return;
    }
    // The free models' group comes first when there is one; a maker may be called "Free" too.
    bool hasFree = std::any_of(models.begin(), models.end(), [](const std::string& model) {
        return model.ends_with(":free") || model.ends_with("-free");
    });
    auto groups = ModelChoices::groups(models);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        bool free = hasFree && i == 0;
        auto* submenu = menu.addMenu(menuText(free ? qs(tr("Free")) : qs(group.id)));
        for (const auto& model : group.models)
            entry(*submenu,
                  qs(free ? ModelChoices::maker(model) + " · " + ModelChoices::name(model)
                          : ModelChoices::name(model)),
                  model);
    }
}

} // namespace fb
