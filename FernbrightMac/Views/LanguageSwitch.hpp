#pragma once
// The settings' language row: "Language" and the segments with long labels.

#include <QWidget>

class QLabel;

namespace fb {

class Localizer;

/// "Language" and the segments with long labels, as the settings show it.
class LanguageSwitch : public QWidget {
public:
    explicit LanguageSwitch(Localizer& localizer, bool longLabels = true, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    Localizer& localizer_;
    QLabel* title_;
};

} // namespace fb
