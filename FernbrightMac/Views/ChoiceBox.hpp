#pragma once
// A settings pane's menu-style picker. It shows a picker of a view model and reports the user's own
// choice only: showing a choice never reports it back.

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace fb {

/// A menu-style picker of titled options; reports the index of the one the user picks. It takes the
/// mouse wheel only once the user has focused it; otherwise the wheel scrolls the pane beneath.
class ChoiceBox : public QComboBox {
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

    /// `chosen` -1 shows no option as chosen.
    void render(const std::vector<std::string>& titles, int chosen);
    std::function<void(int)> picked;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    std::vector<std::string> titles_;
};

} // namespace fb
