#pragma once
// The Details pane: what the engine recorded of a task, as labelled rows under small titles, with links
// to the tasks it depends on or combines.

#include "AppModel.hpp"

#include <string>
#include <vector>

namespace fb {

struct DetailRow {
    std::string label, value;
    bool mono = false;
    bool operator==(const DetailRow&) const = default;
};

struct DetailLink {
    UUID id;
    std::string title;
    /// False for a task the model no longer holds.
    bool enabled = false;
    bool operator==(const DetailLink&) const = default;
};

struct DetailSection {
    /// The section's identity: its English title.
    std::string key;
    std::string title;
    std::vector<DetailRow> rows;
    std::vector<DetailLink> links;
    bool operator==(const DetailSection&) const = default;
};

/// The pane's sections, in order.
using DetailsPaneView = std::vector<DetailSection>;

/// Task, Workspace, Agent (agent tasks), Earlier attempts (after a retry), then Depends on or Combines.
/// An embedded pane's Task section adds Started, Ended and State.
DetailsPaneView detailsView(const AppModel& model, const TaskRecord& task, bool embedded,
                            const std::string& home, Localizer& localizer = Localizer::shared());

} // namespace fb
