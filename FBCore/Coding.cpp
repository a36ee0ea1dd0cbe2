#include "Coding.hpp"

namespace fb {

std::string jsonText(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodeError(std::string("The data is not valid JSON: ") + error.what());
    }
}

namespace detail {

void wrongForm(const char* expected, const Json& found) {
    throw DecodeError(std::string("expected ") + expected + ", found " + found.type_name());
}

} // namespace detail
} // namespace fb
