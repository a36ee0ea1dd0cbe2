#pragma once
// The Details pane: the task's recorded facts as labelled rows under small titles, and links that select
// the tasks it depends on or combines.

#include "FernbrightMac/Core/InspectorDetails.hpp"
#include "InspectorKit.hpp"

class QVBoxLayout;

namespace fb {

class DetailsPane : public InspectorPane {
public:
    DetailsPane(AppModel& model, bool embedded, QWidget* parent = nullptr);
    void present(const TaskRecord& task) override;
    const std::vector<DetailSection>& shown() const { return shown_; }

private:
    AppModel& model_;
    const bool embedded_;
    QVBoxLayout* sections_;
    /// What the sections show, to leave unchanged ones alone.
    std::vector<DetailSection> shown_;
};

} // namespace fb
