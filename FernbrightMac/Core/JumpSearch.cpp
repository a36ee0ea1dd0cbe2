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
    if (words.empty()) {
        if (pool.size() > jumpLimit) pool.resize(jumpLimit);
        return pool;
    }
    auto holdsEvery = [&](const std::string& text) {
        return std::all_of(words.begin(), words.end(),
                           [&](std::string_view word) { return text.find(word) != std::string::npos; });
    };
    // Return takes the top row, so tasks whose title holds every word come first; each group keeps
    // the pool's order.
    std::vector<TaskRecord> byTitle, byOther;
    for (auto& task : pool) {
        auto project = model.project(task.projectID);
        auto title = unicode::lowercased(task.title);
        if (holdsEvery(title))
            byTitle.push_back(std::move(task));
        else if (holdsEvery(title + " " +
                            unicode::lowercased((project ? project->name : "") + " " + task.branch)))
            byOther.push_back(std::move(task));
    }
    byTitle.insert(byTitle.end(), std::make_move_iterator(byOther.begin()),
                   std::make_move_iterator(byOther.end()));
    if (byTitle.size() > jumpLimit) byTitle.resize(jumpLimit);
    return byTitle;
}

void jumpTo(AppModel& model, const std::optional<TaskRecord>& task) {
    model.palette.set(false);
    if (task) model.select(task->id);
}

} // namespace fb
