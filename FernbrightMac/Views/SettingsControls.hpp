#pragma once
// The settings panes' controls. Each shows a row of a view model and reports the user's own actions
// only: showing a value never reports it back.

#include "FernbrightMac/Core/SettingsGeneral.hpp"
#include "FernbrightMac/Core/SettingsRows.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;

namespace fb {

class KitButton;

/// A text field that keeps what the user is typing: while it has the focus, a new text is not shown
/// unless `force` (the draft was replaced from elsewhere). Leaving it shows the bound text again.
class SettingsField : public QLineEdit {
public:
    explicit SettingsField(bool monospaced = false, QWidget* parent = nullptr);

    void present(const TextRow& row, bool force = false);
    /// Each keystroke's text.
    std::function<void(const std::string&)> edited;
    /// Return.
    std::function<void()> submitted;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string text_;
};

/// A menu-style picker of titled options; reports the index of the one the user picks. It takes the
/// mouse wheel only once the user has focused it; otherwise the wheel scrolls the pane beneath.
class ChoiceBox : public QComboBox {
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

    /// `chosen` -1 shows no option as chosen.
    void present(const std::vector<std::string>& titles, int chosen);
    std::function<void(int)> picked;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    std::vector<std::string> titles_;
};

/// The options of a picker as titles, and the index of its value (-1: none matches).
template <class T> std::vector<std::string> optionTitles(const Picker<T>& picker) {
    std::vector<std::string> titles;
    for (const auto& option : picker.options)
        titles.push_back(option.title);
    return titles;
}
template <class T> int chosenIndex(const Picker<T>& picker) {
    for (std::size_t i = 0; i < picker.options.size(); ++i)
        if (picker.options[i].value == picker.value) return int(i);
    return -1;
}

/// Segments side by side, one of them chosen.
class Segments : public QWidget {
public:
    explicit Segments(std::size_t count, QWidget* parent = nullptr);

    void present(const std::vector<std::string>& titles, int chosen);
    std::function<void(int)> picked;

private:
    std::vector<KitButton*> segments_;
};

/// One limit: its title with the value, and the buttons that lower and raise it by its step.
class Stepper : public QWidget {
public:
    explicit Stepper(QWidget* parent = nullptr);

    void present(const LimitRow& row);
    /// +1 or -1.
    std::function<void(int)> stepped;

private:
    QLabel* title_;
    KitButton* down_;
    KitButton* up_;
};

} // namespace fb
