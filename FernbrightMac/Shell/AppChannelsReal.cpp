#include "AppChannelsReal.hpp"

#include "FBCore/Product.hpp"

namespace fb {

namespace {

EngineOptions embeddedOptions(const std::filesystem::path& directory) {
    EngineOptions options;
    options.directory = directory;
    options.embedded = true;
    options.build = std::string(Product::version);
    return options;
}

} // namespace

EmbeddedEngine::EmbeddedEngine(const std::filesystem::path& directory) : engine(embeddedOptions(directory)) {}

} // namespace fb
