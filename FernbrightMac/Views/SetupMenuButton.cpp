#include "SetupMenuButton.hpp"

#include "ModelChoicesMenu.hpp"
#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>
#include <map>

namespace fb {

namespace {

constexpr double gap = 6;

QFont textFont() {
    return Theme::shared().font(12);
}
QFont iconFont() {
    return Theme::shared().symbolFont(11);
}
QFont chevronFont() {
    return Theme::shared().symbolFont(8, QFont::Bold);
}
double advance(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace

SetupMenuButton::SetupMenuButton(Look look, std::function<void(const SetupItem&)> choose,
                                 std::function<void(const std::string&)> pick, QWidget* parent)
    : QAbstractButton(parent), look_(look), choose_(std::move(choose)), pick_(std::move(pick)) {
    setSizePolicy(look == Look::chip ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void SetupMenuButton::present(const SetupCell& cell) {
    if (cell == cell_) return;
    cell_ = cell;
    setText(qs(cell_.text));
    setAccessibleName(qs(cell_.accessibility.empty() ? cell_.text : cell_.accessibility));
    setPlainToolTip(this, qs(cell_.help));
    setCursor(cell_.fixed ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateGeometry();
    update();
}

void SetupMenuButton::present(const SetupChoice& choice) {
    SetupCell cell;
    cell.text = choice.text;
    cell.help = choice.help;
    cell.accessibility = choice.accessibility;
    cell.items = choice.items;
    icon_ = choice.icon;
    present(cell);
}

void SetupMenuButton::fill(QMenu& into) const {
    for (const auto& item : cell_.items) {
        if (item.divider) {
            into.addSeparator();
            continue;
        }
        auto* action = into.addAction(menuText(qs(item.text)));
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, &into, [choose = choose_, item] { choose(item); });
    }
    if (cell_.models.empty() || !pick_) return;
    std::vector<std::string> names;
    std::map<std::string, QString> labels;
    for (const auto& [name, text] : cell_.models) {
        names.push_back(name);
        labels.emplace(name, qs(text));
    }
    addModelChoices(
        into, names, [labels](const std::string& name) { return labels.at(name); }, pick_);
}

void SetupMenuButton::open() {
    if (cell_.fixed) return;
    QMenu menu(this);
    fill(menu);
    if (!menu.isEmpty()) menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

QSize SetupMenuButton::sizeHint() const {
    if (look_ == Look::cell) return {160, 28};
    double width = 10 + advance(iconFont(), symbolText(icon_)) + gap + advance(textFont(), text()) + gap +
                   advance(chevronFont(), symbolText("chevron.down")) + 10;
    return {int(std::ceil(width)), 32};
}

QSize SetupMenuButton::minimumSizeHint() const {
    return look_ == Look::cell ? QSize(40, 28) : sizeHint();
}

void SetupMenuButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    if (cell_.fixed) painter.setOpacity(0.6);
    const bool cell = look_ == Look::cell;
    QColor fill = cell ? theme.color(Palette::page) : QColor();
    if (isDown()) fill = theme.color(Palette::hover);
    paintPanel(painter, rect(), cell ? 7 : 8, fill, theme.color(Palette::line));
    const double pad = cell ? 9 : 10;
    double x = pad;
    const auto chevron = symbolText("chevron.down");
    // A fixed value opens no menu, so it shows no chevron either.
    const bool menu = !cell_.fixed;
    const double chevronWidth = advance(chevronFont(), chevron), chevronRoom = menu ? chevronWidth + gap : 0;
    if (!cell) {
        painter.setFont(iconFont());
        painter.setPen(theme.primaryText());
        const double w = advance(iconFont(), symbolText(icon_));
        painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, symbolText(icon_));
        x += w + gap;
    }
    const double room = width() - pad - chevronRoom - x;
    painter.setFont(textFont());
    painter.setPen(cell_.dim || cell_.fixed ? theme.secondaryText() : theme.primaryText());
    const auto shown = QFontMetricsF(textFont()).elidedText(text(), Qt::ElideMiddle, std::max(room, 0.0));
    painter.drawText(QRectF(x, 0, std::max(room, 0.0) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shown);
    if (!menu) return;
    painter.setFont(chevronFont());
    painter.setPen(theme.secondaryText());
    painter.drawText(QRectF(width() - pad - chevronWidth, 0, chevronWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, chevron);
}

} // namespace fb
