/*
 * Reads options and values as pairs, a later duplicate replacing the earlier value.
 */
#include "HostArguments.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

HostArguments HostArguments::read(const std::vector<std::string>& arguments) {
    HostArguments read;
    // Stepping by two means a value is never tested as an option: "--data --variant" gives the
    // data path "--variant". The first unknown option throws, so no partial result gets out.
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (arguments[i] == "--variant") {
            read.variant = std::move(value);
        } else if (arguments[i] == "--data") {
            read.data = std::filesystem::path(value);
        } else if (arguments[i] == "--cloud-store") {
            read.cloudStore = std::filesystem::path(value);
        } else if (arguments[i] == "--phone-address") {
            read.phoneAddress = std::move(value);
        } else {
            throw HostError("Unknown argument " + arguments[i]);
        }
    }
    return read;
}

} // namespace fb
