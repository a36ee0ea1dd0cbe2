/*
 * Paints a rounded panel that holds a status line and, when the view has output, a CodeBlock under
 * it. render() compares the new view with the last one: the line takes its texts and pulse, while
 * the block is replaced only when the output differs. The line paints its own text, and a small
 * child widget carries the dot, so Pulse is attached to that child and not to the text.
 */
#include "NowBoxWidget.hpp"

#include "CodeBlock.hpp"
#include "Inks.hpp"
#include "Panel.hpp"
#include "Pulse.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

/// The status row: the dot, "Now", the activity cut to one line, and the queued count at the end.
class NowBoxWidget::Line : public QWidget {
public:
    explicit Line(QWidget* parent) : QWidget(parent) {
        dot_ = new QWidget(this);
        dot_->setFixedSize(8, 8);
        // The dot is a plain QWidget, so eventFilter catches its paint event, draws the circle and
        // returns true to stop the default handling.
        dot_->installEventFilter(this);
        pulse_ = Pulse::on(dot_);
        // Answers for a width, so that the box's column does too.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    int heightForWidth(int) const override { return sizeHint().height(); }
    void set(const NowBoxView& view) {
        label_ = qs(view.label);
        what_ = qs(view.what);
        queued_ = view.queued ? qs(*view.queued) : QString();
        pulse_->setActive(view.pulse);
        update();
    }
    QSize sizeHint() const override { return {300, int(std::ceil(QFontMetricsF(font13()).height()))}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dot_ && event->type() == QEvent::Paint) {
            QPainter painter(dot_);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::shared().color(Palette::accent));
            painter.drawEllipse(dot_->rect());
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { dot_->move(0, (height() - dot_->height()) / 2); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetricsF metrics(font13());
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        // The text starts after the dot's 8 points and a gap of 10.
        double x = 8 + 10;
        painter.setFont(font13());
        painter.setPen(inkColor(Ink::secondary));
        painter.drawText(QPointF(x, baseline), label_);
        x += metrics.horizontalAdvance(label_) + 10;
        double end = width();
        if (!queued_.isEmpty()) {
            const QFont small = Theme::shared().font(TextSize::small);
            const double w = QFontMetricsF(small).horizontalAdvance(queued_);
            painter.setFont(small);
            painter.drawText(QPointF(end - w, baseline), queued_);
            end -= w + 10;
            painter.setFont(font13());
        }
        painter.setPen(inkColor(Ink::primary));
        painter.drawText(QPointF(x, baseline),
                         metrics.elidedText(what_, Qt::ElideRight, std::max(end - x, 0.0)));
    }

private:
    static QFont font13() { return Theme::shared().font(TextSize::body); }

    QWidget* dot_;
    Pulse* pulse_;
    QString label_, what_, queued_;
};

NowBoxWidget::NowBoxWidget(QWidget* parent) : QWidget(parent) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(Space::xl, Space::l, Space::xl, Space::l);
    stack_->setSpacing(Space::s);
    line_ = new Line(this);
    stack_->addWidget(line_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NowBoxWidget::render(const NowBoxView& view) {
    if (view == shown_) return;
    line_->set(view);
    // Comparing the output separately keeps the existing block when only the status line changed.
    // Deleting the block also takes it out of the layout, and the reset to null keeps output()
    // from returning a dead pointer.
    if (!shown_ || view.output != shown_->output) {
        delete output_;
        output_ = nullptr;
        if (view.output) {
            output_ = new CodeBlock(qs(*view.output), nowOutputHeight);
            stack_->addWidget(output_);
        }
    }
    shown_ = view;
}

int NowBoxWidget::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

void NowBoxWidget::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    paintPanel(painter, rect(), 12, theme.color(Palette::raise), theme.color(Palette::line));
}

} // namespace fb
