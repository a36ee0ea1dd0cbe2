#pragma once
// The interface mode picker: three segments, Simple, Pro and Expert, the chosen one marked.

#include "FernbrightMac/Core/AppTypes.hpp"

#include <QWidget>

#include <array>
#include <functional>

namespace fb {

class Chip;

class ModePicker : public QWidget {
public:
    explicit ModePicker(QWidget* parent = nullptr);

    /// Marks the chosen mode.
    void render(ViewMode chosen);
    /// A segment was clicked.
    std::function<void(ViewMode)> picked;
    Chip* segment(ViewMode mode) const { return segments_[std::size_t(mode)]; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::array<Chip*, 3> segments_{};
};

} // namespace fb
