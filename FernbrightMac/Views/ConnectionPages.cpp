/*
 * Builds the pages for setting up the background service, for an engine that does not answer and
 * for connecting. The owner calls `present` with the current situation; each page remembers what
 * it needs to tell its text again in another language. Buttons start the model's work through
 * `spawn` and do not touch the page themselves. The onboarding page also follows the model's
 * banner, so a new message shows without a call from outside.
 */
#include "ConnectionPages.hpp"

#include "Buttons.hpp"
#include "FernbrightMac/Core/Onboarding.hpp"
#include "Mark.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

namespace {

// A `maxWidth` of 0 means no limit of the caller's own, and 720 applies.
QLabel* centred(double size, QFont::Weight weight, int maxWidth) {
    auto* label = plainLabel({}, size, weight);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setMaximumWidth(maxWidth > 0 ? maxWidth : 720);
    return label;
}

/// A wrapping label as wide as it may be, centred: a layout would give it the width of one word.
void addCentred(QVBoxLayout* stack, QLabel* label) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The stretch of 100 against 1 on each side gives the label about 500 of a row 510 wide. In a
    // wide row it stops at its maximum width, and the two sides share the rest equally, which
    // centres it.
    row->addWidget(label, 100);
    row->addStretch(1);
    stack->addLayout(row);
}

QPushButton* linkButton() {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFont(Theme::shared().font(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; color: palette(link); }");
    return button;
}

// Changes the text colour alone, in a copy of the label's palette, so its other colours stay.
void tint(QLabel* label, QColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

OnboardingPage::OnboardingPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(48, 48, 48, 48);
    stack->setSpacing(16);
    stack->addStretch(1);
    stack->addWidget(new Mark(60), 0, Qt::AlignHCenter);
    title_ = centred(24, QFont::DemiBold, 0);
    explanation_ = centred(14, QFont::Normal, 420);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    primary_ = new KitButton(KitButton::Style::primary, {});
    inside_ = linkButton();
    banner_ = centred(12, QFont::Normal, 440);
    tint(banner_, Theme::shared().color(Palette::bad));
    addCentred(stack, title_);
    addCentred(stack, explanation_);
    stack->addSpacing(6);
    stack->addWidget(primary_, 0, Qt::AlignHCenter);
    stack->addWidget(inside_, 0, Qt::AlignHCenter);
    addCentred(stack, banner_);
    stack->addStretch(1);
    connect(primary_, &QAbstractButton::clicked, this, [this] { model_.spawn(model_.enableService()); });
    connect(inside_, &QPushButton::clicked, this, [this] { model_.spawn(model_.runInside()); });
    // Only a change of the banner matters here; `waiting_` repeats the last known state of the
    // approval.
    observing_ = model_.observe([this](int property) {
        if (property == AppModel::pBanner) present(waiting_);
    });
    // Lets the page itself hold the keyboard focus, which it needs for `keyPressEvent` to see
    // Return.
    setFocusPolicy(Qt::StrongFocus);
    // Comes last because `present` writes to all the widgets made above, and it gives them their
    // first texts.
    present(false);
}

// Keeps the flag, so that a new banner or language can present the page again without the caller.
void OnboardingPage::present(bool waitingForApproval) {
    waiting_ = waitingForApproval;
    auto view = onboarding(model_, waitingForApproval);
    title_->setText(qs(fb::tr("Keep Fern Bright working in the background")));
    explanation_->setText(qs(fb::tr(view.explanation)));
    primary_->setText(qs(fb::tr(view.primary)));
    primary_->updateGeometry();
    inside_->setText(qs(fb::tr("Run inside this app instead")));
    inside_->setToolTip(qs(fb::tr("Tasks then stop when you quit Fern Bright.")));
    // Without a banner the label is hidden and keeps its old text; a new banner replaces the text
    // as it shows.
    banner_->setVisible(view.banner.has_value());
    if (view.banner) banner_->setText(qs(trText(*view.banner)));
}

// Return and Enter press the primary button from the page itself. `click` does nothing while the
// button is disabled.
void OnboardingPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        primary_->click();
    else
        QWidget::keyPressEvent(event);
}

void OnboardingPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) present(waiting_);
    QWidget::changeEvent(event);
}

UnreachablePage::UnreachablePage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(14);
    stack->addStretch(1);
    stack->addWidget(new Mark(48), 0, Qt::AlignHCenter);
    title_ = centred(20, QFont::DemiBold, 0);
    failureText_ = centred(13, QFont::Normal, 460);
    failureText_->setForegroundRole(QPalette::PlaceholderText);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = new KitButton(KitButton::Style::primary, {});
    restart_ = linkButton();
    // Hidden until `present` has asked the model whether a restart is possible.
    restart_->hide();
    addCentred(stack, title_);
    addCentred(stack, failureText_);
    stack->addWidget(retry_, 0, Qt::AlignHCenter);
    stack->addWidget(restart_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    connect(retry_, &QAbstractButton::clicked, this, [this] { model_.spawn(model_.poll()); });
    connect(restart_, &QPushButton::clicked, this, [this] { model_.spawn(model_.restartService()); });
    // No failure is known yet, so `failure_` is still empty here; `present` brings the first one.
    retranslate();
}

// Stores the failure untranslated, so `retranslate` can tell it again in a new language. The
// restart button keeps its visibility until the answer arrives.
void UnreachablePage::present(const std::string& failure) {
    failure_ = failure;
    failureText_->setText(qs(trText(failure)));
    // Whether the service can be restarted is asked of the service manager, off the main thread.
    QPointer<QPushButton> restart(restart_);
    // The lambda captures nothing and takes its values as parameters on purpose: a coroutine keeps
    // copies of by-value parameters in its frame, while captures would die with the temporary
    // lambda at the end of this statement.
    model_.spawn([](AppModel& model, QPointer<QPushButton> button) -> asio::awaitable<void> {
        const bool can = co_await model.canRestartService();
        // The page may be gone by the time the answer comes; the QPointer is then null and the
        // answer is dropped.
        if (button) button->setVisible(can);
    }(model_, restart));
}

// Sets texts only and does not ask about the restart again, as the language has no bearing on it.
void UnreachablePage::retranslate() {
    title_->setText(qs(fb::tr("The Host is not answering")));
    retry_->setText(qs(fb::tr("Try Again")));
    retry_->updateGeometry();
    restart_->setText(qs(fb::tr("Restart Background Service")));
    restart_->setToolTip(
        qs(fb::tr("Stops the service and starts the one inside this copy of Fern Bright. Tasks that "
                  "are running stop and can be resumed.")));
    failureText_->setText(qs(trText(failure_)));
}

void UnreachablePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

ConnectingPage::ConnectingPage(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->addStretch(1);
    auto* spinner = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    label_ = centred(13, QFont::Normal, 0);
    label_->setForegroundRole(QPalette::PlaceholderText);
    label_->setText(qs(fb::tr("Connecting to the Host…")));
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    addCentred(stack, label_);
    stack->addStretch(1);
}

void ConnectingPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) label_->setText(qs(fb::tr("Connecting to the Host…")));
    QWidget::changeEvent(event);
}

} // namespace fb
