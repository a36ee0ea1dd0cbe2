/*
 * Lays out the creation buttons, the queue bar, a scrolling list of mine groups and tasks, and the
 * footer. Clicks go to the model, and a change in a followed property brings render, which
 * computes one view and brings the widgets in line with it. The search query and the number of
 * tasks shown live in state_, outside the model, so their handlers call render themselves. Rows
 * are kept by string key, and the arrow key steps, the scrolling to the selection and the focus
 * ring all find them through those keys.
 */
#include "Sidebar.hpp"

#include "Containers.hpp"
#include "ElidedLabel.hpp"
#include "FillMenu.hpp"
#include "FocusRing.hpp"
#include "Follow.hpp"
#include "FooterLine.hpp"
#include "Keys.hpp"
#include "MineRowWidget.hpp"
#include "Panel.hpp"
#include "QueueBar.hpp"
#include "RowFill.hpp"
#include "SectionTitle.hpp"
#include "TaskRowWidget.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/MineRow.hpp"
#include "FernbrightMac/Core/QueueBarView.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace fb {

namespace {

constexpr QMargins sectionInsets(10, 14, 10, 4);

/// The "Show %@ more" button: plain, 12-point, secondary.
class MoreButton : public QPushButton {
public:
    // Its own style sheet takes away the border and aligns the text left, which setFlat alone does
    // not do.
    MoreButton() {
        setFlat(true);
        setFont(Theme::shared().font(TextSize::label));
        setForegroundRole(QPalette::PlaceholderText);
        setCursor(Qt::ArrowCursor);
        setStyleSheet("QPushButton { border: none; padding: 6px 10px; text-align: left; }");
    }
};

} // namespace

Sidebar::Sidebar(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
                 std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), now_(std::move(now)) {
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(Space::s);

    newTask_ = creationButton("plus", 12, "New Task", "Ctrl+N");
    newTask_->onClick = [this] { fb::newTask(model_); };
    newGroup_ = creationButton("hammer", 11, "New Mine Group", "Ctrl+Shift+N");
    newGroup_->onClick = [this] { model_.miningSetup.set(true); };
    for (auto* button : {newTask_, newGroup_}) {
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(Space::m, 0, Space::m, Space::xs);
        inset->addWidget(button);
        column->addLayout(inset);
    }

    queueBar_ = makeQueueBar();
    column->addWidget(queueBar_);

    // The list lies on the column's own colour, the scroll bar too.
    scroll_ = plainScrollArea();
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(Space::m, 0, Space::m, Space::m);
    list->setSpacing(2);
    list->addStretch(1);
    rows_ = std::make_unique<KeyedRows>(*list);
    scroll_->setWidget(content);
    // Rows that scroll under a resting pointer hover by where they are now.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        for (auto* row : selectableRows())
            row->recheckHover();
    });
    column->addWidget(scroll_, 1);

    footer_ = new FooterLine;
    footer_->onPause = [this] { model_.toggleQueue(); };
    // Handed on and not kept: the footer holds the callback from here.
    footer_->onSettings = std::move(openSettings);
    column->addWidget(footer_);

    setMinimumWidth(200);
    // These are the properties whose change redraws the sidebar. A view that starts to depend on
    // another property needs it added here, or it shows old data until something else renders.
    observing_ = followModel(model_, this,
                             {AppModel::pMode, AppModel::pLink, AppModel::pHost, AppModel::pEngine,
                              AppModel::pSettings, AppModel::pProjects, AppModel::pTasks, AppModel::pGroups,
                              AppModel::pSelection, AppModel::pGroupSelection, AppModel::pShowArchived,
                              AppModel::pDraftProject},
                             [this] { render(); });
    // The labels of the creation buttons are made empty and render does not fill them, so this
    // must run as well.
    retranslate();
    render();
}

QueueBar* Sidebar::makeQueueBar() {
    return new QueueBar({
        .queryChanged =
            [this](const std::string& query) {
                // The query is not a model property, so no notification follows and the render has
                // to be asked for here.
                state_.query = query;
                render();
            },
        .toggleQueue = [this] { model_.toggleQueue(); },
        .stopAll = [this] { model_.spawn(model_.stopAll()); },
        .setLimit = [this](std::int64_t limit) { model_.run(setLimit(model_.settings(), limit)); },
        .toggleArchived = [this] { model_.showArchived.set(!model_.showArchived()); },
        .combine = [this] { model_.combining.set(true); },
    });
}

TaskRowWidget* Sidebar::makeTaskRow() {
    // The row captures itself in its callbacks and reads its view when they run, so a row that is
    // rendered again acts on what it shows now. Without a view both callbacks do nothing.
    auto* row = new TaskRowWidget(now_);
    row->onClick = [this, row] {
        // The list takes the focus, as a desktop list does, so the arrow keys go on from the row.
        setFocus(Qt::MouseFocusReason);
        if (row->view()) model_.select(row->view()->id);
    };
    // The menu reads the task from the model when it opens.
    row->fillMenu = [this, row](QMenu& menu) {
        if (!row->view()) return;
        // A task that has left the model since the row was drawn is not found, and the menu gets
        // no entries.
        if (auto found = model_.tasks->find(row->view()->id); found != model_.tasks->end())
            fillTaskMenu(menu, model_, found->second, desktop_);
    };
    return row;
}

MineRowWidget* Sidebar::makeMineRow() {
    auto* row = new MineRowWidget(now_);
    row->onClick = [this, row] {
        // As for a task row, the focus goes to the sidebar itself, which handles the arrow keys.
        setFocus(Qt::MouseFocusReason);
        if (row->view()) chooseGroup(model_, row->view()->id);
    };
    row->fillMenu = [this, row](QMenu& menu) {
        if (!row->view()) return;
        if (auto found = model_.groups->find(row->view()->id); found != model_.groups->end())
            fillMineMenu(menu, model_, found->second, desktop_);
    };
    return row;
}

// Builds a button of icon, title and key hint; the caller sets onClick.
RowFill* Sidebar::creationButton(std::string_view symbol, double size, const char* title, const char* keys) {
    auto& theme = Theme::shared();
    auto* button = new RowFill(true);
    button->setFixedHeight(32);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(Space::m, 0, Space::m, 0);
    row->setSpacing(Space::s);
    auto* icon = new QLabel(symbolText(symbol));
    icon->setFont(theme.symbolFont(size, QFont::DemiBold));
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme.font(TextSize::body, QFont::Medium));
    // The untranslated title serves as the label's object name, by which retranslate finds it. The
    // two must be spelled alike, since the result of that search is used without a null check.
    label->setObjectName(title);
    auto* hint = new Keys(keys);
    row->addWidget(icon);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(hint);
    return button;
}

void Sidebar::render() {
    // The rows come first: revealSelection reads which row is selected, and that is known only
    // after they have been rendered.
    renderRows();
    revealSelection();
}

// Takes the view once and draws everything from it, with the rows asked for in the order they are
// listed. A key is a section's key, a slash and an id or a fixed word, such as "mine/header",
// which keeps a header, a task and the button for more apart within a section.
void Sidebar::renderRows() {
    auto& localizer = Localizer::shared();
    const auto view = sidebar(model_, state_, now_());
    newTask_->setSelected(view.newTaskSelected);
    newGroup_->setEnabled(view.canNewGroup);
    queueBar_->setVisible(view.controls);
    // A hidden queue bar is not brought up to date; it is rendered again in the pass that shows
    // it.
    if (view.controls) queueBar_->render(fb::queueBar(model_));
    footer_->render(fb::footer(model_));

    auto pass = rows_->pass();
    if (!view.groups.empty()) {
        pass.row<SectionTitle>("mine/header", [] { return new SectionTitle(sectionInsets); })
            .render(qs(localizer.tr(Loc("Mine groups"))), std::int64_t(view.groups.size()),
                    view.groupsNeedYou ? Ink::warn : Ink::secondary);
        for (const auto& group : view.groups)
            pass.row<MineRowWidget>("mine/" + group.id.string(), [this] { return makeMineRow(); })
                .render(mineRow(model_, group, localizer));
    }
    for (const auto& section : view.sections) {
        pass.row<SectionTitle>(section.key + "/header", [] { return new SectionTitle(sectionInsets); })
            .render(qs(section.title.resolve(localizer)), section.count, section.tint);
        // The section is part of the key, so a task that moves to another section gets another row
        // there. If it is the selected one, its changed key also makes revealSelection scroll to
        // it.
        for (const auto& task : section.tasks)
            pass.row<TaskRowWidget>(section.key + "/" + task.id.string(), [this] { return makeTaskRow(); })
                .render(taskRow(model_, task, localizer));
        if (section.more)
            pass.row<MoreButton>(section.key + "/more",
                                 [this] {
                                     auto* button = new MoreButton;
                                     // Connected where the button is made, not on each pass;
                                     // otherwise a reused button would show more several times for
                                     // one click.
                                     connect(button, &QPushButton::clicked, this, [this] {
                                         showMore(state_);
                                         render();
                                     });
                                     return button;
                                 })
                .setText(menuText(qs(localizer.tr(Loc("Show %@ more", *section.more)))));
    }
    if (view.empty)
        pass.row<QLabel>("empty",
                         [] {
                             auto* label = plainLabel({}, 12);
                             label->setForegroundRole(QPalette::PlaceholderText);
                             label->setWordWrap(true);
                             label->setContentsMargins(Space::m, Space::l, Space::m, Space::l);
                             return label;
                         })
            .setText(qs(localizer.tr(Loc("Tasks you start appear here."))));
}

// The rows that can be chosen, in the order of the keys. Headers, the button for more and the
// empty note are not ListRows, so the cast drops them.
std::vector<ListRow*> Sidebar::selectableRows() const {
    std::vector<ListRow*> found;
    for (const auto& key : rows_->keys())
        if (auto* row = dynamic_cast<ListRow*>(rows_->find(key))) found.push_back(row);
    return found;
}

// Scrolls to the selected row when its key differs from the last one handled. Renders with an
// unchanged selection leave the scroll position alone, so a list the user has scrolled away does
// not jump back with every change in the model.
void Sidebar::revealSelection() {
    std::string key;
    ListRow* selected = nullptr;
    for (const auto& each : rows_->keys())
        if (auto* row = dynamic_cast<ListRow*>(rows_->find(each)); row && row->isSelected()) {
            key = each;
            selected = row;
        }
    if (key == revealed_) return;
    // Stored even when nothing is selected: the key is then empty, so choosing the same row again
    // later scrolls to it.
    revealed_ = key;
    if (!selected) return;
    // Waits for the event loop, after the present pass. The row is the timer's context, so if it
    // is deleted before then the callback is dropped and the pointer is not used.
    QTimer::singleShot(0, selected, [this, selected] {
        // Where the rows stand now, not where the last layout left them.
        scroll_->widget()->layout()->activate();
        scroll_->ensureWidgetVisible(selected, 0, 0);
    });
}

void Sidebar::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
    const auto rows = selectableRows();
    if (step == 0 || event->modifiers() != Qt::NoModifier || rows.empty())
        return QWidget::keyPressEvent(event);
    auto at = std::find_if(rows.begin(), rows.end(), [](ListRow* row) { return row->isSelected(); });
    // With no row selected, Down starts at the first and Up at the last: of three rows, 0 or 2.
    // Otherwise it is the neighbour, which may lie outside the list, as 3 does after row 2 or -1
    // before row 0.
    std::ptrdiff_t next =
        at == rows.end() ? (step > 0 ? 0 : std::ptrdiff_t(rows.size()) - 1) : (at - rows.begin()) + step;
    if (next >= 0 && next < std::ptrdiff_t(rows.size()) && rows[std::size_t(next)]->onClick)
        rows[std::size_t(next)]->onClick();
}

void Sidebar::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // paintEvent draws the ring according to the focus, so gaining or losing it needs a repaint.
    update();
}

void Sidebar::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void Sidebar::retranslate() {
    newTask_->findChild<QLabel*>("New Task")->setText(qs(fb::tr("New Task")));
    newGroup_->findChild<QLabel*>("New Mine Group")->setText(qs(fb::tr("New Mine Group")));
    newGroup_->setToolTip(qs(fb::tr("A lead, a foreman and miners work one task between them")));
}

void Sidebar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Both are needed: retranslate covers the two creation buttons and the tooltip, render the
        // texts in the list.
        retranslate();
        render();
    }
    QWidget::changeEvent(event);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(Palette::side));
    // The list has the keyboard focus with no row selected to carry the mark: the list carries it.
    const auto rows = selectableRows();
    // A selected row shows the focus itself, so the ring round the list is left for when no row is
    // selected, an empty list included.
    if (showsFocus(*this) &&
        std::none_of(rows.begin(), rows.end(), [](ListRow* row) { return row->isSelected(); }))
        drawFocusRing(painter, roundedInside(scroll_->geometry().adjusted(Space::xs, 0, -Space::xs, 0), 8));
}

} // namespace fb
