#pragma once
// The fuzz targets linked into the seed replay, each under its own name (the build renames every
// target's entry point; the table is generated from fuzz/*.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fb::fuzz {

struct ReplayTarget {
    std::string_view name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

const std::vector<ReplayTarget>& replayTargets();

} // namespace fb::fuzz
