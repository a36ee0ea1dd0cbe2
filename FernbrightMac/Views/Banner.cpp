#include "Banner.hpp"

#include "ElidedLabel.hpp"
#include "Follow.hpp"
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
    auto linkButton = [&theme] {
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setFont(theme.font(12));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet("QPushButton { border: none; color: palette(link); }");
        return button;
    };
    start_ = linkButton();
    dismiss_ = linkButton();
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    layout->addWidget(start_, 0, Qt::AlignTop);
    layout->addWidget(dismiss_, 0, Qt::AlignTop);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(onColumn(row));
    connect(dismiss_, &QPushButton::clicked, this, [this] { model_.banner.set(std::nullopt); });
    connect(start_, &QPushButton::clicked, this, [this] { model_.spawn(model_.enableService()); });
    observing_ = followModel(model_, this, {AppModel::pLink, AppModel::pHost}, [this] { present(); });
    retranslate();
    present();
}

void Banner::present() {
    const auto& banner = model_.banner();
    setVisible(banner.has_value());
    start_->setVisible(model_.cutOff());
    if (banner) text_->setText(qs(trText(*banner)));
}

QString Banner::text() const {
    return text_->text();
}

void Banner::retranslate() {
    start_->setText(qs(fb::tr("Start the Background Service")));
    dismiss_->setText(qs(fb::tr("Dismiss")));
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::badSoft));
}

void Banner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        present();
    }
    QWidget::changeEvent(event);
}

} // namespace fb
