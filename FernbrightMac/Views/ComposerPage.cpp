/*
 * Shows either the empty state or the new-task form and keeps both in step with the model and the
 * composer. Input flows one way: edits, menu picks and buttons call the composer or the model, and
 * their changes come back through subscriptions to `render`. `render` computes a fresh view from
 * the model, the composer's state and the time, then writes it into widgets built once in the
 * constructor. A timer renders too, since the view depends on the time.
 */
#include "ComposerPage.hpp"

#include "CardKey.hpp"
#include "ComposerMenuButton.hpp"
#include "FieldFrame.hpp"
#include "Flow.hpp"
#include "Follow.hpp"
#include "InkLabel.hpp"
#include "KitButton.hpp"
#include "Mark.hpp"
#include "NoticeList.hpp"
#include "PlanCard.hpp"
#include "PromptEdit.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "WrappingLabel.hpp"

#include "FernbrightMac/Core/ComposerView.hpp"
#include "FernbrightMac/Core/Paths.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

InkLabel* inkLabel(double size, QFont::Weight weight, std::function<QColor()> ink) {
    auto* label = new InkLabel({}, std::move(ink));
    label->setFont(Theme::shared().font(size, weight));
    return label;
}

QColor primary() {
    return Theme::shared().primaryText();
}
QColor secondary() {
    return Theme::shared().secondaryText();
}
// The secondary colour with its alpha set to 0.7, whatever alpha it had before.
QColor tertiary() {
    auto color = Theme::shared().secondaryText();
    color.setAlphaF(0.7);
    return color;
}

/// A one-line editor in the app's font, on the frame's background.
QLineEdit* lineEdit(double size) {
    auto* edit = new QLineEdit;
    edit->setFrame(false);
    edit->setFont(Theme::shared().font(size));
    seeThrough(*edit);
    return edit;
}

/// A widget laying out its children in rows that wrap, 10 points apart.
QWidget* flowRow(std::initializer_list<QWidget*> items) {
    auto* row = new QWidget;
    auto* flow = new Flow(Space::m, row);
    for (auto* item : items)
        flow->addWidget(item);
    // The height of wrapped rows depends on their width; with this flag the parent layout asks for
    // the height that fits the width it gives.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    return row;
}

void renderOrHide(ComposerMenuButton* button, const std::optional<ComposerMenu>& menu) {
    button->setVisible(menu.has_value());
    if (menu) button->render(*menu);
}

} // namespace

// Both pages are built before anything can call `render`, which writes to their widgets without
// null checks. `model_` and `composer_` are initialised first because the button and edit handlers
// use them.
ComposerPage::ComposerPage(AppModel& model, std::function<void()> openSettings, std::function<Date()> now,
                           QWidget* parent)
    : QWidget(parent), model_(model), now_(std::move(now)), composer_(model, std::move(openSettings)),
      pages_(new QStackedLayout(this)) {
    empty_ = makeEmptyState();
    form_ = makeForm();
    pages_->addWidget(empty_);
    pages_->addWidget(form_);

    // Return and the keypad's Enter are separate keys in Qt, so each gets its own shortcut. On
    // macOS Qt takes `Qt::CTRL` as the Command key.
    for (auto key : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        // Works while the focus is on the page or on a child such as the prompt, and not from
        // elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { composer_.start(); });
    }

    // Names the model properties that call for a new rendering. When the view comes to depend on
    // another property, add it here, or the page shows it only after some other change or the next
    // tick of the clock.
    followingModel_ = followModel(model_, this,
                                  {AppModel::pMode, AppModel::pHost, AppModel::pSettings, AppModel::pProjects,
                                   AppModel::pTasks, AppModel::pRepos, AppModel::pDraftProject,
                                   AppModel::pDraftAgent, AppModel::pDraftAccess, AppModel::pLink},
                                  [this] { render(); });
    followingComposer_ = followModel(composer_, this, [this] { render(); });
    // Every 30 seconds, so a sentence about the time lags by about half a minute at most while the
    // event loop runs.
    clock_.setInterval(30'000);
    connect(&clock_, &QTimer::timeout, this, [this] { render(); });
    clock_.start();

    composer_.shown();
    render();
}

QWidget* ComposerPage::makeEmptyState() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The top margin is 108, which sets the mark and the title lower than the 48 of the other
    // sides would.
    column->setContentsMargins(48, 48 + 60, 48, 48);
    column->setSpacing(Space::xl);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyTitle_ = inkLabel(TextSize::emptyTitle, QFont::DemiBold, primary);
    emptyBody_ = new WrappingLabel(secondary);
    emptyBody_->setFont(Theme::shared().font(TextSize::body));
    emptyBody_->setAlignment(Qt::AlignHCenter);
    add_ = new KitButton(KitButton::Style::primary, {});
    add_->setTint(Palette::accent);
    connect(add_, &QAbstractButton::clicked, this, [this] { model_.addRepository(); });
    emptyHint_ = inkLabel(TextSize::label, QFont::Normal, tertiary);
    column->addWidget(new Mark(52), 0, Qt::AlignHCenter);
    column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    column->addWidget(emptyBody_, 0, Qt::AlignHCenter);
    column->addSpacing(Space::xxs);
    column->addWidget(add_, 0, Qt::AlignHCenter);
    column->addWidget(emptyHint_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* ComposerPage::makeForm() {
    // The local lambda hides the method of the same name, so `this->` is needed to reach the
    // method.
    auto choose = [this](const ComposerAction& action) { this->choose(action); };
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, Space::xs, 0, Space::xxxl);
    column->setSpacing(Space::xl);

    heading_ = inkLabel(TextSize::pageTitle, QFont::DemiBold, primary);
    column->addWidget(heading_);

    title_ = lineEdit(TextSize::body);
    title_->setTextMargins(15, 0, 15, 0);
    title_->setFixedHeight(30);
    titleFrame_ = new FieldFrame(title_, 8, true, false);
    // `textEdited` fires for the user's edits only, so text that `render` writes into the field
    // does not come back to the composer as an edit.
    connect(title_, &QLineEdit::textEdited, this,
            [this](const QString& text) { composer_.setTitle(text.toStdString()); });
    column->addWidget(titleFrame_);

    prompt_ = new PromptEdit;
    // QPlainTextEdit has no signal for the user's edits alone: `textChanged` also fires when code
    // changes the text.
    connect(prompt_, &QPlainTextEdit::textChanged, this,
            [this] { composer_.setPrompt(prompt_->toPlainText().toStdString()); });
    column->addWidget(new FieldFrame(prompt_, 12, true, true));

    project_ = new ComposerMenuButton(choose);
    agent_ = new ComposerMenuButton(choose);
    access_ = new ComposerMenuButton(choose);
    limit_ = new ComposerMenuButton(choose);
    start_ = new KitButton(KitButton::Style::primary, {});
    start_->setTint(Palette::accent);
    start_->setKeys(returnKeys);
    connect(start_, &QAbstractButton::clicked, this, [this] { composer_.start(); });
    auto* chips = new QHBoxLayout;
    chips->setSpacing(Space::m);
    // The chips take all the spare width and wrap within it, while Start, with stretch 0, stays at
    // the right at its own width and at the top when the chips need several rows.
    chips->addWidget(flowRow({project_, agent_, access_, limit_}), 1, Qt::AlignTop);
    chips->addWidget(start_, 0, Qt::AlignTop);
    column->addLayout(chips);

    base_ = new ComposerMenuButton(choose);
    dependencies_ = new ComposerMenuButton(choose);
    modelMenu_ = new ComposerMenuButton(choose);
    modelField_ = lineEdit(TextSize::label);
    modelField_->setTextMargins(9, 0, 9, 0);
    modelFrame_ = new FieldFrame(modelField_, 8, false, false);
    modelFrame_->setFixedHeight(32);
    connect(modelField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { composer_.setModelName(text.toStdString()); });
    secondRow_ = flowRow({base_, dependencies_, modelMenu_, modelFrame_});
    column->addWidget(secondRow_);

    // A notice's button acts and hands the keyboard back to the prompt: its row may go with the notice,
    // and what the user types next belongs in the prompt.
    notices_ = new NoticeList([this](const ComposerAction& action) {
        this->choose(action);
        prompt_->setFocus(Qt::OtherFocusReason);
    });
    column->addWidget(notices_);
    plan_ = new PlanCard;
    column->addWidget(plan_);
    column->addStretch(1);
    return onColumn(content);
}

void ComposerPage::choose(const ComposerAction& action) {
    composer_.perform(action);
}

bool ComposerPage::showsEmptyState() const {
    return pages_->currentWidget() == empty_;
}

void ComposerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusPrompt();
}

void ComposerPage::changeEvent(QEvent* event) {
    // `render` sets the headings, placeholders and button texts anew each time, so it is all a
    // change of language needs.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// May be called at any time: whether the form shows is tested when the timer fires, not at the
// call. With the page as the timer's context, the call is dropped if the page is destroyed first.
void ComposerPage::focusPrompt() {
    // After the show is done: the column that shows the page may still be settling its focus.
    QTimer::singleShot(0, this, [this] {
        if (!showsEmptyState()) prompt_->setFocus(Qt::OtherFocusReason);
    });
}

void ComposerPage::render() {
    const auto& state = composer_.state();
    const auto view = composerView(model_, state, now_(), homeFolder());
    // Must be worked out before the page is switched, because `showsEmptyState` looks at the
    // current page; after the switch it would always be false.
    const bool formAppears = !view.empty && showsEmptyState();
    pages_->setCurrentWidget(view.empty ? empty_ : form_);
    // The form replaced the empty state under the user's eyes, for example after the first
    // repository was added. A page that is not visible gets its focus from `showEvent` instead.
    if (formAppears && isVisible()) focusPrompt();
    if (view.empty) {
        emptyTitle_->setText(qs(fb::tr("Add a repository to begin")));
        emptyBody_->setText(qs(
            fb::tr("Each task runs in its own Git worktree and branch.\nYour checkout is never changed.")));
        add_->setText(qs(fb::tr("Add Repository…")));
        emptyHint_->setText(qs(fb::tr("or drop a folder on this window")));
        // The form's widgets keep their old contents while hidden; the first rendering with a form
        // brings them up to date.
        return;
    }
    heading_->setText(qs(fb::tr("What should the agent do?")));
    titleFrame_->setVisible(view.showsTitle);
    title_->setPlaceholderText(qs(fb::tr("Title (optional; otherwise taken from the first line)")));
    showText(*title_, state.title);
    prompt_->setPlaceholderText(
        qs(fb::tr("Describe the change, what done looks like, and anything it should not touch.")));
    showText(*prompt_, state.prompt);

    project_->render(view.project);
    renderOrHide(agent_, view.agent);
    renderOrHide(access_, view.access);
    renderOrHide(limit_, view.limit);
    start_->setText(qs(fb::tr("Start")));
    start_->updateGeometry();
    start_->setEnabled(view.canStart);

    secondRow_->setVisible(view.secondRow);
    if (view.secondRow) {
        base_->render(view.base);
        renderOrHide(dependencies_, view.dependencies);
        // Either the free text field or the menu stands for the model, never both: a view with a
        // field hides the menu and leaves it as it was.
        const bool field = view.model.field.has_value();
        modelFrame_->setVisible(field);
        modelMenu_->setVisible(!field);
        if (field) {
            // 190 points wide, wider where the language's placeholder needs it.
            const auto placeholder = qs(*view.model.field);
            // A placeholder 170.2 points wide gives 171 + 20 + 8 = 199, so the frame is 199 wide;
            // one of 120 gives 148, and the frame stays at 190. Rounding up keeps a fraction of a
            // point from cutting the last letter.
            const int needed =
                int(std::ceil(QFontMetricsF(modelField_->font()).horizontalAdvance(placeholder))) + 2 * 10 +
                8;
            modelFrame_->setFixedWidth(std::max(190, needed));
            modelField_->setPlaceholderText(placeholder);
            showText(*modelField_, state.modelName);
        } else {
            modelMenu_->render(view.model.menu);
        }
    }
    notices_->render(view.notices);
    // What keeps the task from starting, and its way out, is one Tab from the prompt.
    QWidget* previous = prompt_;
    // Done after the notices are rendered, since that can add or drop buttons. Two buttons give
    // the order prompt, first, second. Hidden buttons are found too, but Tab passes over them.
    for (auto* button : notices_->findChildren<QAbstractButton*>()) {
        setTabOrder(previous, button);
        previous = button;
    }
    plan_->setVisible(!view.plan.empty());
    plan_->render(view.plan);
}

} // namespace fb
