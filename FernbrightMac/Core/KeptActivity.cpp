/*
 * Holds a short list of task activities, newest first, with one entry per task at most.
 */
#include "KeptActivity.hpp"

#include <algorithm>

namespace fb {

void KeptActivity::keep(const UUID& task, Activity activity) {
    std::erase_if(kept_, [&](const auto& entry) { return entry.first == task; });
    kept_.emplace_front(task, std::move(activity));
    if (kept_.size() > bound) kept_.pop_back();
}

const KeptActivity::Activity* KeptActivity::find(const UUID& task) const {
    auto found =
        std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == task; });
    // The pointer leads into the deque, so a later `keep` can leave it dangling.
    return found == kept_.end() ? nullptr : &found->second;
}

} // namespace fb
