#pragma once
// Reaching the settings panes' controls as a user does: by the title of their row, or a button's text.

#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/ChoiceBox.hpp"
#include "FernbrightMac/Views/SettingsField.hpp"
#include "FernbrightMac/Views/SettingsForm.hpp"
#include "FernbrightMac/Views/SettingsPane.hpp"
#include "FernbrightMac/Views/Stepper.hpp"

#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace fb::testing_app {

/// The control of the `nth` shown row titled `title`.
template <class W> W* settingsControl(QWidget& pane, const std::string& title, std::size_t nth = 0) {
    for (auto* row : childrenOf<LabeledRow>(pane))
        if (row->isVisibleTo(&pane) && row->title() == QString::fromStdString(title)) {
            auto found = childrenOf<W>(*row);
            if (found.empty()) continue;
            if (nth-- == 0) return found.front();
        }
    ADD_FAILURE() << "no row " << title;
    return nullptr;
}

inline QAbstractButton* settingsButton(QWidget& pane, const std::string& text) {
    for (auto* button : childrenOf<QAbstractButton>(pane))
        if (button->isVisibleTo(&pane) && button->text() == QString::fromStdString(text)) return button;
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

/// Replaces the field's text by typing, and presses Return when `submit`.
inline void typeInto(SettingsField& field, const QString& text, bool submit) {
    field.setFocus();
    field.selectAll();
    QTest::keyClicks(&field, text);
    if (submit) QTest::keyClick(&field, Qt::Key_Return);
}

} // namespace fb::testing_app
