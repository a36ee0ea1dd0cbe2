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

Banner::Banner(QWidget* parent) : QWidget(parent) {
    auto& theme = Theme::shared();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, Space::m, 0, Space::m);
    layout->setSpacing(Space::m);
    auto* mark = new ElidedLabel(theme.symbolFont(TextSize::body), Ink::bad);
    mark->setText(symbolText("exclamationmark.triangle"));
    mark->setKeepsWidth(true);
    text_ = plainLabel({}, 12);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto linkButton = [&theme] {
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setFont(theme.font(TextSize::label));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet("QPushButton { border: none; color: palette(link); } QPushButton:focus { "
                              "text-decoration: underline; }");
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
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        if (onStart) onStart();
    });
    retranslate();
    render({});
}

void Banner::render(const BannerView& view) {
    view_ = view;
    setVisible(view.text.has_value());
    start_->setVisible(view.offersStart);
    if (view.text) text_->setText(qs(trText(*view.text)));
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
        render(view_);
    }
    QWidget::changeEvent(event);
}

} // namespace fb
