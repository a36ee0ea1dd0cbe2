#pragma once
// The Expert action bar: the rows Run, Open and Manage, each a title in an 84-point column and its chips
// flowing onto further lines when the column is narrow. The Stop chip answers Ctrl+. while it is enabled.

#include "FernbrightMac/Core/ActionBar.hpp"

#include <QWidget>

class QShortcut;
class QVBoxLayout;

namespace fb {

class KitButton;

class ActionBar : public QWidget {
public:
    ActionBar(AppModel& model, Desktop& desktop, QWidget* parent = nullptr);
    void present(const TaskRecord& task);
    /// The chip under its key ("stop", "copyID", "editor Zed", …), or none.
    KitButton* chip(const std::string& key) const;

private:
    AppModel& model_;
    Desktop& desktop_;
    UUID task_;
    QVBoxLayout* rows_;
    QShortcut* stop_;
    std::vector<ActionRow> shown_;
};

} // namespace fb
