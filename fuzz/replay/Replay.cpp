// Replays seed inputs through a fuzz target in the normal build: every seed stays a regression test and
// every target keeps compiling. Usage: FuzzSeedReplay <target> <file or folder>...
#include "fuzz/replay/ReplayTargets.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The seed files at `place`, a file or a folder; a place that is neither holds none.
std::vector<fs::path> seedsIn(const fs::path& place) {
    std::vector<fs::path> seeds;
    if (fs::is_directory(place)) {
        for (const auto& entry : fs::recursive_directory_iterator(place))
            if (entry.is_regular_file()) seeds.push_back(entry.path());
    } else if (fs::is_regular_file(place)) {
        seeds.push_back(place);
    }
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    const auto& targets = fb::fuzz::replayTargets();
    auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; });
    if (target == targets.end()) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    std::size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        const auto seeds = seedsIn(argv[i]);
        // Each place named must hold a seed: a missing or empty one would pass with nothing replayed.
        if (seeds.empty()) {
            std::fprintf(stderr, "no seeds of %s at %s\n", argv[1], argv[i]);
            return 1;
        }
        for (const auto& seed : seeds) {
            std::string bytes = contents(seed);
            // A finding aborts inside the target; the line before it names the seed.
            std::fprintf(stderr, "%s\n", seed.c_str());
            target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu seeds of %s replayed\n", replayed, argv[1]);
    return 0;
}
