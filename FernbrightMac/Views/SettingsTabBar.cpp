/*
 * Keeps a row of checkable buttons, one per settings tab, and marks one of them as chosen. A click
 * first renders the new choice and then calls picked, while a render from outside changes the
 * marks without calling picked. The buttons are stored by the tab's enum value, so that value must
 * stay below the size of buttons_.
 */
#include "SettingsTabBar.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace fb {

namespace {

class TabButton : public QAbstractButton {
public:
    explicit TabButton(SettingsTab tab) : tab_(tab) {
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(Theme::shared().font(TextSize::small));
        // Wide enough for the title with 10 points either side, but at least 64: a title of 50
        // gives 70, one of 30 gives 64.
        return {std::max(64, metrics.horizontalAdvance(text()) + 20), 52};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked())
            paintPanel(painter, rect(), 6, theme.color(Palette::selected), QColor(Qt::transparent));
        const auto color = isChecked() ? theme.color(Palette::accent) : theme.secondaryText();
        painter.setPen(color);
        painter.setFont(theme.symbolFont(TextSize::pageTitle));
        // The symbol takes y 4 to 30 and the title y 31 to 48, within the 52 points of sizeHint;
        // the heights belong together.
        painter.drawText(QRect(0, 4, width(), 26), Qt::AlignCenter, symbolText(tabSymbol(tab_)));
        painter.setPen(isChecked() ? theme.primaryText() : theme.secondaryText());
        painter.setFont(theme.font(TextSize::small));
        painter.drawText(QRect(0, 31, width(), 17), Qt::AlignCenter, text());
    }

private:
    SettingsTab tab_;
};

} // namespace

SettingsTabBar::SettingsTabBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
    row->setSpacing(Space::xxs);
    row->addStretch(1);
    for (auto tab : allCases<SettingsTab>()) {
        auto* button = new TabButton(tab);
        buttons_[std::size_t(tab)] = button;
        row->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            // A checkable button toggles itself before clicked arrives, so pressing the chosen tab
            // would clear its mark. Rendering puts it back.
            render(tab);
            if (picked) picked(tab);
        });
    }
    row->addStretch(1);
    retranslate();
}

void SettingsTabBar::render(SettingsTab chosen) {
    // setChecked does not emit clicked, so this cannot loop back into the handler.
    for (auto tab : allCases<SettingsTab>())
        buttons_[std::size_t(tab)]->setChecked(tab == chosen);
}

void SettingsTabBar::retranslate() {
    for (auto tab : allCases<SettingsTab>()) {
        buttons_[std::size_t(tab)]->setText(qs(fb::tr(tabTitle(tab))));
        // The width in sizeHint follows the title, so the row has to measure again.
        buttons_[std::size_t(tab)]->updateGeometry();
    }
}

void SettingsTabBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void SettingsTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Theme::shared().color(Palette::line));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace fb
