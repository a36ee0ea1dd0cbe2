#pragma once
// The interface mode picker: three segments, Simple, Pro and Expert, bound to the model's mode.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

namespace fb {

class KitButton;

class ModePicker : public QWidget {
public:
    explicit ModePicker(AppModel& model, QWidget* parent = nullptr);

    /// Marks the model's mode.
    void present();
    KitButton* segment(ViewMode mode) const { return segments_[std::size_t(mode)]; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    AppModel& model_;
    std::array<KitButton*, 3> segments_{};
};

} // namespace fb
