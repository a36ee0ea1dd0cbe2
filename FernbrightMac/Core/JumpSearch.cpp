#include "JumpSearch.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

bool isSpace(char32_t c) {
    return c == U' ';
}

} // namespace

std::vector<TaskRecord> jumpMatches(const AppModel& model, const std::string& query) {
    auto pool = model.needsYou();
    for (auto part : {model.active(), model.done()})
        pool.insert(pool.end(), part.begin(), part.end());
    const auto lowered = unicode::lowercased(query);
    const auto words = unicode::split(lowered, isSpace);
    std::vector<TaskRecord> found;
    for (auto& task : pool) {
        if (found.size() == jumpLimit) break;
        if (!words.empty()) {
            auto project = model.project(task.projectID);
            auto text =
                unicode::lowercased(task.title + " " + (project ? project->name : "") + " " + task.branch);
            if (!std::all_of(words.begin(), words.end(),
                             [&](std::string_view word) { return text.find(word) != std::string::npos; }))
                continue;
        }
        found.push_back(std::move(task));
    }
    return found;
}

void jumpTo(AppModel& model, const std::optional<TaskRecord>& task) {
    model.palette.set(false);
    if (task) model.select(task->id);
}

} // namespace fb
