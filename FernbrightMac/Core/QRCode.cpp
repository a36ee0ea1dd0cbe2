#include "QRCode.hpp"

#include <qrencode.h>

#include <memory>

namespace fb {

std::optional<QRModules> QRCode::modules(std::string_view text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    QRModules out;
    out.width = code->width;
    out.dark.resize(std::size_t(code->width) * std::size_t(code->width));
    // The lowest bit of each byte is the module's colour; the others say what the module is part of.
    for (std::size_t i = 0; i < out.dark.size(); ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

} // namespace fb
