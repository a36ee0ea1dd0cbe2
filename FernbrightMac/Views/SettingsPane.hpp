#pragma once
// A tab of the settings window.

#include <QWidget>

namespace fb {

/// A tab's content: told when it is shown and when it goes, as a tab change or the window's closing
/// makes it.
class SettingsPane : public QWidget {
public:
    using QWidget::QWidget;
    virtual void appear() = 0;
    virtual void disappear() = 0;
};

} // namespace fb
