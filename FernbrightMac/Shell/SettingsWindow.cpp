#include "SettingsWindow.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Views/LanguageControls.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

SettingsWindow::SettingsWindow(Localizer& localizer, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("settings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new LanguageSwitch(localizer));
    column->addStretch(1);
    retranslate();
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void SettingsWindow::retranslate() {
    setWindowTitle(QString::fromStdString(fb::tr(Loc("Settings"))));
}

} // namespace fb
