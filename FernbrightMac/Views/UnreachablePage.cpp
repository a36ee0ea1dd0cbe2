/*
 * Builds a centred column of mark, title, failure text and two actions, and keeps it in step with
 * the model. A change of link or host runs `follow`, which redraws the texts and, while the root
 * page is the unreachable one, starts a query that decides whether the restart link shows. A
 * language change redraws the texts alone.
 */
#include "UnreachablePage.hpp"

#include "FernbrightMac/Core/RootView.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "Mark.hpp"
#include "PageParts.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

UnreachablePage::UnreachablePage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(14);
    stack->addStretch(1);
    stack->addWidget(new Mark(48), 0, Qt::AlignHCenter);
    title_ = centredLabel(TextSize::pageTitle, QFont::DemiBold, 0);
    failureText_ = centredLabel(TextSize::body, QFont::Normal, 460);
    failureText_->setForegroundRole(QPalette::PlaceholderText);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = new KitButton(KitButton::Style::primary, {});
    restart_ = pageLink();
    // Stays hidden until the query started in `follow` answers that a restart is possible.
    restart_->hide();
    addCentred(stack, title_);
    addCentred(stack, failureText_);
    stack->addWidget(retry_, 0, Qt::AlignHCenter);
    stack->addWidget(restart_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    connect(retry_, &QAbstractButton::clicked, this, [this] { model_.spawn(model_.poll()); });
    connect(restart_, &QPushButton::clicked, this, [this] { model_.spawn(model_.restartService()); });
    observing_ = followModel(model_, this, {AppModel::pLink, AppModel::pHost}, [this] { follow(); });
    follow();
}

void UnreachablePage::follow() {
    render();
    if (rootPage(model_).kind != RootPage::Kind::unreachable) return;
    // Whether the service can be restarted is asked of the service manager, off the main thread.
    QPointer<QPushButton> restart(restart_);
    // The lambda captures nothing and takes what it needs as parameters: the coroutine keeps those
    // in its frame, while the temporary closure is gone once this statement ends. The QPointer
    // turns null if the button is destroyed during the wait, so a late answer finds nothing to
    // show or hide.
    model_.spawn([](AppModel& model, QPointer<QPushButton> button) -> asio::awaitable<void> {
        const bool can = co_await model.canRestartService();
        if (button) button->setVisible(can);
    }(model_, restart));
}

void UnreachablePage::render() {
    title_->setText(qs(fb::tr("The Host is not answering")));
    failureText_->setText(qs(trText(rootPage(model_).failure)));
    retry_->setText(qs(fb::tr("Try Again")));
    // A caption in another language can need another width, so the layout is told to ask for the
    // size again.
    retry_->updateGeometry();
    restart_->setText(qs(fb::tr("Restart Background Service")));
    restart_->setToolTip(
        qs(fb::tr("Stops the service and starts the one inside this copy of Fern Bright. Tasks that "
                  "are running stop and can be resumed.")));
}

void UnreachablePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
