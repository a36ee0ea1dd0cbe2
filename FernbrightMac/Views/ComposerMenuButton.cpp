#include "ComposerMenuButton.hpp"

#include "ModelChoicesMenu.hpp"
#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>
#include <map>

namespace fb {

namespace {

constexpr double padding = 10, gap = 6, chipHeight = 32, radius = 8;

QFont textFont() {
    return Theme::shared().font(12);
}
QFont iconFont() {
    return Theme::shared().symbolFont(11);
}
QFont chevronFont() {
    return Theme::shared().symbolFont(8, QFont::Bold);
}

} // namespace

ComposerMenuButton::ComposerMenuButton(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : QAbstractButton(parent), choose_(std::move(choose)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void ComposerMenuButton::present(const ComposerMenu& menu) {
    if (menu == menu_) return;
    const bool resized = menu.chip != menu_.chip;
    menu_ = menu;
    setText(qs(menu_.chip.text));
    setAccessibleName(qs(menu_.accessibility.empty() ? menu_.chip.text : menu_.accessibility));
    setPlainToolTip(this, qs(menu_.help));
    setEnabled(menu_.enabled);
    if (resized) updateGeometry();
    update();
}

void ComposerMenuButton::fill(QMenu& into) const {
    for (const auto& item : menu_.items) {
        if (item.kind == ComposerMenuItem::Kind::divider) {
            into.addSeparator();
            continue;
        }
        auto* action = into.addAction(menuText(qs(item.text)));
        if (item.kind == ComposerMenuItem::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(item.on);
        }
        connect(action, &QAction::triggered, &into,
                [choose = choose_, chosen = item.action] { choose(chosen); });
    }
    if (menu_.models.empty()) return;
    // The entries are copied into the callbacks: a menu may outlive a later `present`.
    std::vector<std::string> names;
    std::map<std::string, std::pair<QString, ComposerAction>> entries;
    for (const auto& model : menu_.models) {
        names.push_back(model.model);
        entries.emplace(model.model, std::pair{qs(model.text), model.pick});
    }
    addModelChoices(
        into, names, [entries](const std::string& name) { return entries.at(name).first; },
        [entries, choose = choose_](const std::string& name) { choose(entries.at(name).second); });
}

void ComposerMenuButton::open() {
    QMenu menu(this);
    fill(menu);
    menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

QSize ComposerMenuButton::sizeHint() const {
    double width = padding + QFontMetricsF(iconFont()).horizontalAdvance(symbolText(menu_.chip.icon)) + gap +
                   QFontMetricsF(textFont()).horizontalAdvance(text()) + gap +
                   QFontMetricsF(chevronFont()).horizontalAdvance(symbolText("chevron.down")) + padding;
    return {int(std::ceil(width)), int(chipHeight)};
}

void ComposerMenuButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void ComposerMenuButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    QColor fill;
    if (isDown()) fill = theme.color(Palette::hover);
    paintPanel(painter, rect(), radius, fill, theme.color(Palette::line));

    double x = padding;
    auto draw = [&](const QFont& font, const QString& text, const QColor& ink) {
        painter.setFont(font);
        painter.setPen(ink);
        double advance = QFontMetricsF(font).horizontalAdvance(text);
        painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += advance + gap;
    };
    draw(iconFont(), symbolText(menu_.chip.icon), theme.primaryText());
    draw(textFont(), text(), theme.primaryText());
    draw(chevronFont(), symbolText("chevron.down"), theme.secondaryText());
}

} // namespace fb
