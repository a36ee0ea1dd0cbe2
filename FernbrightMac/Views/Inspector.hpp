#pragma once
// The inspector column for one task: a segmented picker over the chosen section's pane (Simple and Pro),
// or, in Expert mode, the sections Actions, Details, Checks and Changes as folds in one scrolling stack.
// It re-renders from the model whenever what it shows changes.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/Inspector.hpp"

#include <QWidget>

#include <array>

class QScrollArea;
class QVBoxLayout;

namespace fb {

class InspectorPane;
class KitButton;
class ElidedLabel;

class Inspector : public QWidget {
public:
    Inspector(AppModel& model, Desktop& desktop, UUID task, QWidget* parent = nullptr);
    void refresh();
    /// The pane of the tabbed layout, or none in Expert mode.
    InspectorPane* pane() const { return pane_; }
    KitButton* segment(InspectorTab tab) const { return segments_[std::size_t(tab)]; }
    /// The Expert layout's fold of a section; none in the tabbed layout.
    QWidget* fold(InspectorSection section) const { return folds_[std::size_t(section)]; }
    /// The content of an open fold; none while it is closed.
    InspectorPane* foldContent(InspectorSection section) const;
    void toggleFold(InspectorSection section);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build(bool expert, const TaskRecord& task);
    void refreshTabbed(const TaskRecord& task);
    void refreshStacked(const TaskRecord& task);
    InspectorPane* makePane(InspectorSection section, bool embedded);

    AppModel& model_;
    Desktop& desktop_;
    const UUID task_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<bool> expert_;
    // The tabbed layout.
    std::array<KitButton*, 3> segments_{};
    InspectorPane* pane_ = nullptr;
    std::optional<InspectorTab> paneTab_;
    QVBoxLayout* tabbed_ = nullptr;
    // The stacked layout.
    std::array<QWidget*, 4> folds_{};
    bool pending_ = false;
    Subscription observing_;
};

} // namespace fb
