#pragma once
// A section's title and its count, 6 apart, in the 11-point semibold system font of the section's tint;
// the sidebar's sections and the tray panel's share it.

#include "FernbrightMac/Core/ViewText.hpp"

#include <QMargins>
#include <QWidget>

#include <cstdint>

namespace fb {

class ElidedLabel;

class SectionTitle : public QWidget {
public:
    explicit SectionTitle(QMargins margins = {}, QWidget* parent = nullptr);

    /// `title` already translated; the count as a plain decimal integer.
    void render(const QString& title, std::int64_t count, Ink tint);

private:
    ElidedLabel* title_;
    ElidedLabel* count_;
};

} // namespace fb
