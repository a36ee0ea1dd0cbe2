#include "JumpSearch.hpp"

#include "FBCore/Unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace fb {

namespace {

bool isSpace(char32_t c) {
    return c == U' ';
}

bool isPunctuation(char32_t c) {
    return !u_isalnum(static_cast<UChar32>(c));
}

/// The branch without the part the engine appends to keep it unique: "-", six characters of the id, and
/// "-r<attempt>" after the first attempt. Its letters would match short words anywhere.
std::string_view ownBranch(const TaskRecord& task) {
    std::string_view branch = task.branch;
    const auto tail = "-" + task.shortID().substr(0, 6);
    const auto at = branch.rfind(tail);
    if (at == std::string_view::npos) return branch;
    auto rest = branch.substr(at + tail.size());
    if (rest.starts_with("-r")) rest.remove_prefix(2);
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return branch;
    return branch.substr(0, at);
}

/// How well a task's texts hold every typed word; lower is better, none when they do not.
enum class Fit { wholeWordsOfTitle, insideTitle, elsewhere };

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
    auto holdsAsWords = [&](const std::string& title) {
        // A word of the title is what lies between blanks, with or without the punctuation around it.
        const auto own = unicode::split(title, unicode::isBlankOrNewline);
        return std::all_of(words.begin(), words.end(), [&](std::string_view word) {
            return std::any_of(own.begin(), own.end(), [&](std::string_view part) {
                return part == word || unicode::trimmed(part, isPunctuation) == word;
            });
        });
    };
    auto fit = [&](const TaskRecord& task) -> std::optional<Fit> {
        const auto title = unicode::lowercased(task.title);
        if (holdsAsWords(title)) return Fit::wholeWordsOfTitle;
        if (holdsEvery(title)) return Fit::insideTitle;
        auto project = model.project(task.projectID);
        std::string rest = (project ? project->name : "") + " ";
        rest += ownBranch(task);
        if (holdsEvery(title + " " + unicode::lowercased(rest))) return Fit::elsewhere;
        return std::nullopt;
    };
    // Return takes the top row, so the closest fits come first; each fit keeps the pool's order.
    std::vector<std::pair<Fit, TaskRecord>> found;
    for (auto& task : pool)
        if (auto how = fit(task)) found.emplace_back(*how, std::move(task));
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<TaskRecord> shown;
    for (std::size_t i = 0; i < found.size() && i < jumpLimit; ++i)
        shown.push_back(std::move(found[i].second));
    return shown;
}

void jumpTo(AppModel& model, const std::optional<TaskRecord>& task) {
    model.palette.set(false);
    if (task) model.select(task->id);
}

} // namespace fb
