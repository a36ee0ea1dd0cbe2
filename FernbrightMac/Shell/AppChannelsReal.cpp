/*
 * Builds the options for an engine inside the app, stamped with the product's version.
 */
#include "AppChannelsReal.hpp"

#include "FBCore/Product.hpp"

namespace fb {

EngineOptions EmbeddedEngine::options(const std::filesystem::path& directory) {
    EngineOptions options;
    options.directory = directory;
    options.embedded = true;
    options.build = std::string(Product::version);
    return options;
}

} // namespace fb
