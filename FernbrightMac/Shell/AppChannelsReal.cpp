#include "AppChannelsReal.hpp"

#include "FBCore/Product.hpp"

namespace fb {

Engine::Options EmbeddedEngine::options(const std::filesystem::path& directory) {
    Engine::Options options;
    options.directory = directory;
    options.embedded = true;
    options.build = std::string(Product::version);
    return options;
}

} // namespace fb
