#include "MineRowWidget.hpp"

#include "ElidedLabel.hpp"
#include "Inks.hpp"
#include "RowTick.hpp"
#include "TaskMenuView.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace fb {

MineTrack::MineTrack(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

void MineTrack::setInks(const std::array<Ink, 5>& inks) {
    if (inks == inks_) return;
    inks_ = inks;
    update();
}

void MineTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(inkColor(inks_[std::size_t(i)]));
        painter.drawRoundedRect(QRectF(i * 12, 0, 9, 3), 1.5, 1.5);
    }
}

MineRowWidget::MineRowWidget(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent)
    : RowFill(false, parent), model_(model), desktop_(desktop), now_(std::move(now)) {
    auto& theme = Theme::shared();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(5);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* hammer = new QLabel(symbolText("hammer.fill"));
    hammer->setFont(theme.symbolFont(9));
    hammer->setForegroundRole(QPalette::PlaceholderText);
    title_ = new ElidedLabel(theme.font(13));
    titleLine->addWidget(hammer);
    titleLine->addWidget(title_, 1);
    stack->addLayout(titleLine);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(8);
    track_ = new MineTrack;
    status_ = new ElidedLabel(theme.font(12));
    clock_ = new ElidedLabel(theme.font(11, QFont::Normal, true), Ink::secondary);
    clock_->setKeepsWidth(true);
    statusLine->addWidget(track_, 0, Qt::AlignVCenter);
    statusLine->addWidget(status_, 1);
    statusLine->addSpacing(4);
    statusLine->addWidget(clock_);
    stack->addLayout(statusLine);

    detail_ = new ElidedLabel(theme.font(11), Ink::secondary);
    stack->addWidget(detail_);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    onClick = [this] { chooseGroup(model_, group_.id); };
    connect(&rowTick(), &QTimer::timeout, this, [this] { tick(); });
}

void MineRowWidget::present(const MineGroup& group, const MineRowView& view) {
    if (view_ && *view_ == view && group_ == group) return;
    group_ = group;
    view_ = view;
    setSelected(view.selected);
    auto font = title_->font();
    font.setWeight(view.bold ? QFont::DemiBold : QFont::Normal);
    if (font != title_->font()) title_->setFont(font);
    title_->setText(qs(view.title));
    track_->setInks(view.track);
    detail_->setVisible(view.detail.has_value());
    retranslate();
    tick();
}

void MineRowWidget::retranslate() {
    if (!view_) return;
    auto& localizer = Localizer::shared();
    status_->set(qs(view_->status.resolve(localizer)), view_->statusInk);
    if (view_->detail) {
        QStringList parts;
        for (const auto& part : *view_->detail)
            parts << qs(part.resolve(localizer));
        detail_->setText(parts.join(QStringLiteral(" · ")));
    }
    setAccessibleName(qs(view_->accessibility.resolve(localizer)));
}

void MineRowWidget::tick() {
    if (view_) clock_->setText(qs(mineClock(group_, now_())));
}

QString MineRowWidget::clockText() const {
    return clock_->text();
}

void MineRowWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    fillMineMenu(menu, model_, group_, desktop_);
    menu.exec(event->globalPos());
}

void MineRowWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        tick();
    }
    RowFill::changeEvent(event);
}

} // namespace fb
