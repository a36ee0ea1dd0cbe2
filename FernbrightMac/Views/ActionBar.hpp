#pragma once
// The Expert action bar: the rows Run, Open and Manage, each a title in an 84-point column and its chips
// flowing onto further lines when the column is narrow. The Stop chip answers Ctrl+. while it is enabled.

#include "FernbrightMac/Core/ActionRows.hpp"

#include <QWidget>

#include <functional>

class QShortcut;
class QVBoxLayout;

namespace fb {

class Chip;

class ActionBar : public QWidget {
public:
    explicit ActionBar(QWidget* parent = nullptr);

    /// A chip was pressed.
    std::function<void(const ActionChip&)> onChip;

    /// Builds the rows again only when they differ from the ones shown.
    void render(const std::vector<ActionRow>& rows);
    /// The chip under its key ("stop", "copyID", "editor Zed", …), or none.
    Chip* chip(const std::string& key) const;

private:
    QVBoxLayout* rows_;
    QShortcut* stop_;
    std::vector<ActionRow> shown_;
};

} // namespace fb
