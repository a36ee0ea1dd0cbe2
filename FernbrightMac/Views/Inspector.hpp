#pragma once
// The inspector column for one task: a segmented picker over the chosen section's pane (Simple and Pro),
// or, in Expert mode, the sections Actions, Details, Checks and Changes as folds in one scrolling stack.
// It follows the model, builds each pane's view and carries out the panes' actions.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/InspectorTabs.hpp"

#include <QWidget>

#include <array>

class QVBoxLayout;

namespace fb {

class Chip;

class Inspector : public QWidget {
public:
    Inspector(AppModel& model, Desktop& desktop, UUID task, QWidget* parent = nullptr);
    void render();
    /// The pane of the tabbed layout, or none in Expert mode.
    QWidget* pane() const { return pane_; }
    Chip* segment(InspectorTab tab) const { return segments_[std::size_t(tab)]; }
    /// The Expert layout's fold of a section; none in the tabbed layout.
    QWidget* fold(InspectorSection section) const { return folds_[std::size_t(section)]; }
    /// The content of an open fold; none while it is closed.
    QWidget* foldContent(InspectorSection section) const;
    void toggleFold(InspectorSection section);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const TaskRecord* inspected() const;
    void build(bool expert, const TaskRecord& task);
    void renderTabbed(const TaskRecord& task);
    void renderStacked(const TaskRecord& task);
    QWidget* makePane(InspectorSection section);
    void renderPane(InspectorSection section, QWidget& pane, const TaskRecord& task);

    AppModel& model_;
    Desktop& desktop_;
    const UUID task_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    /// Whether the stacked layout is built; its panes are embedded in folds.
    std::optional<bool> expert_;
    // The tabbed layout.
    std::array<Chip*, 3> segments_{};
    QWidget* pane_ = nullptr;
    std::optional<InspectorTab> paneTab_;
    QVBoxLayout* tabbed_ = nullptr;
    // The stacked layout.
    std::array<QWidget*, 4> folds_{};
    Subscription observing_;
};

} // namespace fb
