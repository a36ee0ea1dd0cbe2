#pragma once
// The Details pane: the task's recorded facts as labelled rows under small titles, and links that select
// the tasks it depends on or combines. Sections and their rows are kept by key, so a poll that changes one
// value redraws that value alone.

#include "FernbrightMac/Core/InspectorDetails.hpp"
#include "InspectorKit.hpp"
#include "KeyedRows.hpp"

#include <memory>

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
    std::unique_ptr<KeyedRows> sections_;
    std::vector<DetailSection> shown_;
};

} // namespace fb
