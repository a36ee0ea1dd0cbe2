/*
 * Cuts model identifiers at their slashes and sorts them into groups by maker. maker() and name()
 * both build on parts(), so they agree on what counts as a piece, and groups() puts each model
 * under the exact text that maker() returns. Nothing is kept between calls.
 */
#include "ModelChoices.hpp"

#include <unicode/coll.h>

#include <algorithm>
#include <map>
#include <memory>

namespace fb::ModelChoices {

namespace {

// Empty pieces are dropped, so "/acme//m1/" gives "acme" and "m1". The pieces are views into
// `model` and must not outlive its text.
std::vector<std::string_view> parts(std::string_view model) {
    std::vector<std::string_view> result;
    for (std::size_t start = 0; start <= model.size();) {
        auto slash = model.find('/', start);
        if (slash == std::string_view::npos) slash = model.size();
        if (slash > start) result.push_back(model.substr(start, slash - start));
        start = slash + 1;
    }
    return result;
}

} // namespace

std::string maker(std::string_view model) {
    auto p = parts(model);
    // An identifier without pieces, such as "" or "/", is its own maker.
    if (p.empty()) return std::string(model);
    if (p.size() < 3) return std::string(p[0]);
    auto middle = p[1];
    auto first = middle.find_first_not_of('~');
    // A middle part made only of "~" gives an empty maker.
    if (first == std::string_view::npos) return {};
    return std::string(middle.substr(first, middle.find_last_not_of('~') - first + 1));
}

std::string name(std::string_view model) {
    auto p = parts(model);
    return std::string(p.empty() ? model : p.back());
}

std::vector<Group> groups(const std::vector<std::string>& models) {
    std::vector<Group> makers;
    Group free{"Free", {}};
    for (const auto& model : models) {
        auto by = maker(model);
        auto group = std::find_if(makers.begin(), makers.end(), [&](const Group& g) { return g.id == by; });
        if (group == makers.end()) group = makers.insert(makers.end(), Group{by, {}});
        group->models.push_back(model);
        // A free model is listed twice, here and under its maker.
        if (model.ends_with(":free") || model.ends_with("-free")) free.models.push_back(model);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status)) {
        // Secondary strength: letter case is ignored.
        collator->setStrength(icu::Collator::SECONDARY);
        // Makers that differ only in case, such as "Acme" and "acme", remain two groups, and the
        // stable sort keeps them in the order they were first seen. Without a collator all groups
        // stay in that order.
        std::stable_sort(makers.begin(), makers.end(), [&](const Group& a, const Group& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compareUTF8(a.id, b.id, s) == UCOL_LESS;
        });
    }
    std::vector<Group> result;
    if (!free.models.empty()) result.push_back(std::move(free));
    result.insert(result.end(), std::make_move_iterator(makers.begin()),
                  std::make_move_iterator(makers.end()));
    return result;
}

} // namespace fb::ModelChoices
