#pragma once
// The settings window. Until its panes exist it holds the language switch, the one setting the app
// keeps itself so far.

#include <QWidget>

namespace fb {

class Localizer;

class SettingsWindow : public QWidget {
public:
    explicit SettingsWindow(Localizer& localizer, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
};

} // namespace fb
