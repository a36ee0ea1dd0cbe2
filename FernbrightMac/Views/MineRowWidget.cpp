/*
 * The row extends the list row's title and status lines with a symbol and a painted track, and
 * adds a detail line below. `render` keeps the view and applies what does not depend on the
 * language, while `retranslate` resolves the localized texts from the kept view, so a view must
 * have been rendered before it runs.
 */
#include "MineRowWidget.hpp"

#include "ElidedLabel.hpp"
#include "Inks.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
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
    // The capsules start at 0, 12, 24, 36 and 48, so the last ends at 57, the width in `sizeHint`.
    // A radius of half the height rounds the ends fully.
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(inkColor(inks_[std::size_t(i)]));
        painter.drawRoundedRect(QRectF(i * 12, 0, 9, 3), 1.5, 1.5);
    }
}

MineRowWidget::MineRowWidget(std::function<Date()> now, QWidget* parent) : ListRow(std::move(now), parent) {
    titleLine_->insertWidget(0, symbol("hammer.fill", 9));
    track_ = new MineTrack;
    statusLine_->insertWidget(0, track_, 0, Qt::AlignVCenter);
    detail_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
    stack_->addWidget(detail_);
}

void MineRowWidget::render(const MineRowView& view) {
    // An empty optional equals no view, so the first render always goes through.
    if (view_ == view) return;
    view_ = view;
    title_->setText(qs(view.title));
    track_->setInks(view.track);
    detail_->setVisible(view.detail.has_value());
    showView(view.selected, view.bold, view.clock);
}

void MineRowWidget::retranslate() {
    auto& localizer = Localizer::shared();
    status_->set(qs(view_->status.resolve(localizer)), view_->statusInk);
    // Without details the label is hidden by `render` and its old text stays unseen.
    if (view_->detail) {
        QStringList parts;
        for (const auto& part : *view_->detail)
            parts << qs(part.resolve(localizer));
        detail_->setText(parts.join(QStringLiteral(" · ")));
    }
    setAccessibleName(qs(view_->accessibility.resolve(localizer)));
}

} // namespace fb
