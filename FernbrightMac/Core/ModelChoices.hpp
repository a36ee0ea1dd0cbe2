#pragma once
// Long model lists grouped by maker, with the free models first; short ones stay flat.

#include <string>
#include <string_view>
#include <vector>

namespace fb::ModelChoices {

struct Group {
    /// The maker's name, or "Free" for the free models.
    std::string id;
    std::vector<std::string> models;

    bool operator==(const Group&) const = default;
};

/// Up to this many models are listed flat.
inline constexpr std::size_t flatLimit = 16;

/// provider/maker/model gives maker (without "~" at its ends); provider/model gives provider.
std::string maker(std::string_view model);
/// The last part of the identifier.
std::string name(std::string_view model);
/// "Free" first when there are free models, then one group per maker in the locale's case-insensitive order.
std::vector<Group> groups(const std::vector<std::string>& models);

} // namespace fb::ModelChoices
