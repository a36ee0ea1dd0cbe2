/*
 * Lays out a centred page with two ways on: the primary button spawns the model's enableService(),
 * the link below it spawns runInside(). The clicks change no text themselves; the page follows the
 * model's link and banner properties, and render() rebuilds the wording from onboarding() whenever
 * they change. Every translated string is set in render(), so a language change needs no more than
 * another call to it.
 */
#include "OnboardingPage.hpp"

#include "FernbrightMac/Core/Onboarding.hpp"
#include "FernbrightMac/Core/RootView.hpp"
#include "Follow.hpp"
#include "Inks.hpp"
#include "KitButton.hpp"
#include "Mark.hpp"
#include "PageParts.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

OnboardingPage::OnboardingPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(48, 48, 48, 48);
    stack->setSpacing(Space::xl);
    stack->addStretch(1);
    stack->addWidget(new Mark(60), 0, Qt::AlignHCenter);
    title_ = centredLabel(24, QFont::DemiBold, 0);
    explanation_ = centredLabel(TextSize::prompt, QFont::Normal, 420);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    primary_ = new KitButton(KitButton::Style::primary, {});
    inside_ = pageLink();
    // The ink is a callback, so the banner's colour is looked up when it is painted and not fixed
    // here.
    banner_ = centredLabel(TextSize::label, QFont::Normal, 440, [] { return inkColor(Ink::bad); });
    addCentred(stack, title_);
    addCentred(stack, explanation_);
    stack->addSpacing(Space::xs);
    stack->addWidget(primary_, 0, Qt::AlignHCenter);
    stack->addWidget(inside_, 0, Qt::AlignHCenter);
    addCentred(stack, banner_);
    stack->addStretch(1);
    connect(primary_, &QAbstractButton::clicked, this, [this] { model_.spawn(model_.enableService()); });
    connect(inside_, &QPushButton::clicked, this, [this] { model_.spawn(model_.runInside()); });
    observing_ = followModel(model_, this, {AppModel::pLink, AppModel::pBanner}, [this] { render(); });
    // Wherever the focus is in the window, or when it is nowhere.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, [this] {
            // A button of this page that has the focus is clicked; with the focus on anything
            // else, or on nothing, the click goes to the primary button. Both Return and the
            // keypad's Enter need a shortcut, as Qt gives them different key codes.
            auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            (focused && isAncestorOf(focused) ? focused : primary_)->click();
        });
    render();
}

void OnboardingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the show is done, once the window has settled its own focus.
    QTimer::singleShot(0, primary_, [this] { primary_->setFocus(Qt::OtherFocusReason); });
}

void OnboardingPage::render() {
    const auto view = onboarding(model_, rootPage(model_).waitingForApproval);
    title_->setText(qs(fb::tr("Keep Fern Bright working in the background")));
    explanation_->setText(qs(fb::tr(view.explanation)));
    primary_->setText(qs(fb::tr(view.primary)));
    primary_->updateGeometry();
    inside_->setText(qs(fb::tr("Run inside this app instead")));
    inside_->setToolTip(qs(fb::tr("Tasks then stop when you quit Fern Bright.")));
    // Without a banner the label is hidden and keeps its old text, which the next banner replaces.
    banner_->setVisible(view.banner.has_value());
    if (view.banner) banner_->setText(qs(trText(*view.banner)));
}

void OnboardingPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
