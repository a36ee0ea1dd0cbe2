/*
 * Shows one approval request and passes the answer to `onDecide`. `render` stores the view and
 * rebuilds the body only if something besides the countdown changed; a timer meanwhile updates the
 * stored countdown and the header alone. Buttons and keys meet in the same two answers, and both
 * stop working while the view says answering is unavailable. After a rebuild or a resize,
 * `arrange` decides whether the scope text still fits beside the buttons.
 */
#include "ApprovalCardWidget.hpp"

#include "ButtonRow.hpp"
#include "CardButton.hpp"
#include "CardKey.hpp"
#include "CodeBlock.hpp"
#include "FactRow.hpp"
#include "KitButton.hpp"
#include "Panel.hpp"
#include "PatchBlock.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

QFont titleFont() {
    return Theme::shared().font(TextSize::body, QFont::DemiBold);
}

QFont countdownFont() {
    return Theme::shared().font(TextSize::label);
}

} // namespace

/// The title in the warning colour and, at the trailing edge, the countdown in the form that fits.
class ApprovalCardWidget::Header : public QWidget {
public:
    // Only stores the texts and asks for a repaint, which keeps the update each second cheap.
    void set(const QString& title, const QString& longForm, const QString& shortForm) {
        title_ = title;
        long_ = longForm;
        short_ = shortForm;
        update();
    }
    // Measured at each call from the current width, so the choice follows a resize with no state
    // to keep. The scope and answers are passed as 0, since they are not on this line.
    bool longFits() const {
        QFontMetricsF titles(titleFont()), counts(countdownFont());
        return approvalFit(width(), titles.horizontalAdvance(title_), counts.horizontalAdvance(long_), 0, 0)
            .longCountdown;
    }
    QString countdown() const { return longFits() ? long_ : short_; }
    QSize sizeHint() const override {
        return {300, int(std::ceil(std::max(QFontMetricsF(titleFont()).height(),
                                            QFontMetricsF(countdownFont()).height())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double baseline = QFontMetricsF(titleFont()).ascent();
        const auto shown = countdown();
        const double countWidth = QFontMetricsF(countdownFont()).horizontalAdvance(shown);
        painter.setFont(titleFont());
        painter.setPen(Theme::shared().color(Palette::warn));
        // The countdown is kept whole and the title gives way: in a header 300 wide with a
        // countdown of 60, the title is cut to 232, leaving a gap of 8.
        painter.drawText(
            QPointF(0, baseline),
            QFontMetricsF(titleFont()).elidedText(title_, Qt::ElideRight, width() - countWidth - 8));
        painter.setFont(countdownFont());
        painter.setPen(Theme::shared().secondaryText());
        painter.drawText(QPointF(width() - countWidth, baseline), shown);
    }

private:
    QString title_, long_, short_;
};

ApprovalCardWidget::ApprovalCardWidget(std::function<Date()> now, QWidget* parent)
    : QWidget(parent), now_(std::move(now)), tick_(this) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    stack_->setSpacing(Space::l);
    header_ = new Header;
    stack_->addWidget(header_);

    scope_ = new StyledText;
    scope_->setSelectable(false);
    scope_->setWrapping(false);
    deny_ = new KitButton(KitButton::Style::quiet, {});
    approve_ = new KitButton(KitButton::Style::primary, {});
    connect(deny_, &QAbstractButton::clicked, this, [this] {
        if (onDecide) onDecide(false);
    });
    connect(approve_, &QAbstractButton::clicked, this, [this] { approve(); });
    // Header and answers are the fixed ends of the stack; `rebuild` puts the body between them at
    // index 1.
    stack_->addLayout(buttonRow({scope_}, {deny_, approve_}, 10));

    // Read at each key press, so `keysArmed` may be set or changed after construction.
    const auto armed = [this] { return !keysArmed || keysArmed(); };
    new CardKey(
        this, returnKeySequences(), [this] { approve(); }, armed);
    // `click()` does nothing on a disabled button, so the key obeys the same rule as the mouse.
    new CardKey(
        this, {QKeySequence(Qt::CTRL | Qt::Key_Backspace)}, [this] { deny_->click(); }, armed);

    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] { redrawCountdown(); });
    tick_.start();
}

void ApprovalCardWidget::redrawCountdown() {
    // The timer runs from construction, so ticks can come before the first view.
    if (!view_) return;
    setCountdown(*view_, now_());
    header_->set(qs(view_->title), qs(view_->countdown), qs(view_->shortCountdown));
}

// The disclosure is folded before any rebuild, so a new request does not open with the last one's
// details. `view_` is replaced before `rebuild`, which reads it.
void ApprovalCardWidget::render(const ApprovalCardView& view) {
    if (!view_ || view.request != view_->request) showDetail_ = false;
    header_->set(qs(view.title), qs(view.countdown), qs(view.shortCountdown));
    // The countdown changes every second; the rest only with the request.
    const auto steady = [](ApprovalCardView card) {
        // Blanks what moves with the clock, on a copy, so two views that differ only in time
        // compare equal and the body is kept.
        card.countdown = card.shortCountdown = {};
        card.expiresAt = {};
        return card;
    };
    const bool same = view_ && steady(*view_) == steady(view);
    view_ = view;
    if (!same) rebuild();
}

// Needs `view_` to be set. It makes the whole body again rather than changing its parts, so
// optional facts and details need no hiding.
void ApprovalCardWidget::rebuild() {
    const auto& view = *view_;
    const auto& theme = Theme::shared();
    // Null the first time, which delete accepts. Deleting the widget also takes it out of the
    // stack, so index 1 is free for the new body.
    delete body_;
    body_ = new QWidget;
    auto* parts = new QVBoxLayout(body_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(Space::l);
    parts->addWidget(new CodeBlock(qs(view.command), 160));
    auto* facts = new QVBoxLayout;
    facts->setSpacing(Space::xs);
    facts->addWidget(new FactRow(qs(view.directoryName), qs(view.directory), Ink::primary, true));
    if (view.reason) facts->addWidget(new FactRow(qs(view.reasonName), qs(*view.reason)));
    if (view.files) facts->addWidget(new FactRow(qs(view.filesName), qs(*view.files), Ink::primary, true));
    facts->addWidget(new FactRow(qs(view.askedByName), qs(view.askedBy)));
    parts->addLayout(facts);
    if (view.details) {
        auto* disclosure = new StyledText;
        disclosure->setSelectable(false);
        disclosure->setCursor(Qt::PointingHandCursor);
        disclosure->setPlain(QString::fromUtf8(showDetail_ ? "\u25BE " : "\u25B8 ") + qs(view.details->label),
                             theme.font(TextSize::label), Ink::primary);
        disclosure->onClick = [this] { setDetailOpen(!showDetail_); };
        parts->addWidget(disclosure, 0, Qt::AlignLeft);
        disclosure->setFixedWidth(disclosure->naturalWidth() + 2);
        if (showDetail_) {
            const auto& box = view.details->box;
            if (box.kind == DetailBox::Kind::patch)
                parts->addWidget(new PatchBlock(box.text, box.maxHeight));
            else
                parts->addWidget(new CodeBlock(qs(box.text), box.maxHeight));
        }
    }
    stack_->insertWidget(1, body_);
    scope_->setPlain(qs(view.scope), theme.font(TextSize::label), Ink::secondary);
    deny_->setText(qs(view.deny));
    deny_->setKeys(qs(view.denyKeys));
    approve_->setText(qs(view.approve));
    approve_->setKeys(qs(view.approveKeys));
    // One optional drives both: a reason disables the answers and becomes their tooltip, and its
    // absence enables them again.
    for (auto* answer : {deny_, approve_}) {
        answer->setEnabled(!view.unavailable);
        setPlainToolTip(answer, qs(view.unavailable.value_or("")));
    }
    // The new texts change the buttons' size hints, so the layout is told before `arrange`
    // measures them.
    deny_->updateGeometry();
    approve_->updateGeometry();
    arrange();
}

// Before the first view only the flag changes, and the first `render` folds it again.
void ApprovalCardWidget::setDetailOpen(bool open) {
    if (open == showDetail_) return;
    showDetail_ = open;
    if (view_) rebuild();
}

// Reached from the button, the key and outside callers; the last two do not pass through the
// button, so its enabled state is checked here.
void ApprovalCardWidget::approve() {
    if (onDecide && approve_->isEnabled()) onDecide(true);
}

QString ApprovalCardWidget::countdown() const {
    return header_->countdown();
}

bool ApprovalCardWidget::showsScope() const {
    // Asks whether the text was hidden explicitly, so the answer does not depend on the card
    // itself being on screen.
    return !scope_->isHidden();
}

void ApprovalCardWidget::arrange() {
    const int content = width() - 32;
    // The 10 is the gap given to the button row. With answers 100 and 140 wide they need 250, and
    // a card 400 wide offers 368 for them and the scope.
    const double answers = deny_->sizeHint().width() + 10 + approve_->sizeHint().width();
    const auto fit = approvalFit(content, 0, 0, scope_->naturalWidth(), answers);
    scope_->setVisible(fit.scope);
    scope_->setFixedWidth(scope_->naturalWidth() + 1);
}

// Only the scope is decided here; the header picks its countdown form from its own width as it
// paints.
void ApprovalCardWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ApprovalCardWidget::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    paintPanel(painter, rect(), 12, theme.color(Palette::warnSoft), theme.color(Palette::warn));
}

} // namespace fb
