#include "Banner.hpp"

#include "ElidedLabel.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

Banner::Banner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto& theme = Theme::shared();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(10);
    auto* mark = new ElidedLabel(theme.symbolFont(13), Ink::bad);
    mark->setText(symbolText("exclamationmark.triangle"));
    mark->setKeepsWidth(true);
    text_ = plainLabel({}, 12);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dismiss_ = new QPushButton;
    dismiss_->setFlat(true);
    dismiss_->setFont(theme.font(12));
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setStyleSheet("QPushButton { border: none; color: palette(link); }");
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    layout->addWidget(dismiss_, 0, Qt::AlignTop);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(onColumn(row));
    connect(dismiss_, &QPushButton::clicked, this, [this] { model_.banner.set(std::nullopt); });
    dismiss_->setText(qs(fb::tr("Dismiss")));
    present();
}

void Banner::present() {
    const auto& banner = model_.banner();
    setVisible(banner.has_value());
    if (banner) text_->setText(qs(trText(*banner)));
}

QString Banner::text() const {
    return text_->text();
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::badSoft));
}

void Banner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        dismiss_->setText(qs(fb::tr("Dismiss")));
        present();
    }
    QWidget::changeEvent(event);
}

} // namespace fb
