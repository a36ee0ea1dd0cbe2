// The translation catalog. The input's first part (to the first NUL) is a catalog text placed in the
// section the first byte picks; the second is a finished text to translate by that catalog and by the
// app's own, in every language and place; the third is a format filled with the second's pieces.

#include "FuzzSupport.hpp"

#include "FernbrightMac/Core/Catalog.hpp"
#include "FernbrightMac/Core/CatalogTexts.hpp"

#include <optional>

namespace {

using namespace fb;

void translate(const Catalog& catalog, std::string_view text) {
    for (auto language : allLanguages)
        for (auto place : {std::optional<Catalog::Place>(), std::optional(Catalog::Place::step),
                           std::optional(Catalog::Place::member)}) {
            auto found = catalog.match(text, language, place);
            fuzz::require(!found || language != AppLanguage::english, "English is never translated");
            fuzz::require(catalog.match(text, language, place) == found, "a remembered result is the result");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto parts = fuzz::parts(fuzz::text(data + 1, size - 1), 3);
    std::vector<std::string_view> sections(Catalog::sectionCount);
    sections[data[0] % Catalog::sectionCount] = parts[0];
    Catalog catalog(sections);
    translate(catalog, parts[1]);

    static const Catalog app(catalogTexts());
    translate(app, parts[1]);

    std::vector<std::string> values;
    for (const auto& pattern : catalog.built().patterns)
        if (auto pieces = Catalog::pieces(pattern, parts[1])) values = std::move(*pieces);
    (void)Catalog::fill(parts[2], values);
    return 0;
}
