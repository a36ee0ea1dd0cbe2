/*
 * Shows one task from the model in a tabbed or a stacked layout. render() drives it: it looks the
 * task up by id, calls build() when the layout has to switch, then refreshes the tabs or the
 * folds. Both layouts share makePane(), which creates a pane and wires its callbacks, and
 * renderPane(), which fills it from a view computed from the model. Tab clicks write to the model
 * and fold clicks to the settings, and both lead back to render().
 */
#include "Inspector.hpp"

#include "ActionBar.hpp"
#include "ChangesPane.hpp"
#include "ChecksPane.hpp"
#include "Chip.hpp"
#include "DetailsPane.hpp"
#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

namespace fb {

namespace {

/// A foldable section: a 36-point header row that folds it, and its content while open. Whether it is
/// closed lives in the settings under the fold's key, shared by every task.
class Fold : public QWidget {
public:
    // Builds the header alone. The content waits for render(), which calls make when the fold is
    // found open.
    Fold(std::string key, std::function<QWidget*()> make, std::function<void()> changed)
        : key_(std::move(key)), make_(std::move(make)), changed_(std::move(changed)) {
        stack_ = new QVBoxLayout(this);
        stack_->setContentsMargins(0, 0, 0, 0);
        stack_->setSpacing(0);
        header_ = new QWidget;
        header_->setFixedHeight(36);
        header_->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(header_);
        row->setContentsMargins(Space::xl, 0, Space::xl, 0);
        row->setSpacing(Space::s);
        chevron_ = new QLabel;
        chevron_->setFont(Theme::shared().symbolFont(9, QFont::DemiBold));
        chevron_->setFixedWidth(10);
        title_ = new ElidedLabel(Theme::shared().font(TextSize::label, QFont::DemiBold));
        title_->setKeepsWidth(true);
        note_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
        row->addWidget(chevron_);
        row->addWidget(title_);
        row->addSpacing(Space::s);
        row->addWidget(note_, 1, Qt::AlignRight);
        note_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        stack_->addWidget(header_);
        // The header is a plain QWidget without a click signal, so the fold watches its events in
        // eventFilter().
        header_->installEventFilter(this);
    }

    // Read from the settings at each call, not cached, so folds with the same key agree. A fold
    // that was never toggled has no entry and counts as open.
    bool closed() const { return QSettings().value(qs(key_), false).toBool(); }
    // Writes the new state and leaves the widgets alone; changed_ leads to Inspector::render(),
    // which calls this fold's render() to act on it.
    void toggle() {
        QSettings().setValue(qs(key_), !closed());
        changed_();
    }

    void render(const InspectorFold& fold) {
        title_->setText(qs(fold.title));
        note_->setText(qs(fold.note));
        const bool open = !closed();
        chevron_->setText(symbolText(open ? "chevron.down" : "chevron.right"));
        // The content exists only while the fold is open. Closing deletes it with whatever state
        // it held, and opening makes an empty one that the caller must fill after this call.
        if (open && !content_) {
            content_ = make_();
            stack_->addWidget(content_);
        } else if (!open && content_) {
            delete content_;
            content_ = nullptr;
        }
    }

    QWidget* content() const { return content_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The fold toggles on release of the left button; returning true ends the event here, and
        // other events go on as usual.
        if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            toggle();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    std::string key_;
    std::function<QWidget*()> make_;
    std::function<void()> changed_;
    QVBoxLayout* stack_;
    QWidget* header_;
    QLabel* chevron_;
    ElidedLabel *title_, *note_;
    // Null while the fold is closed, and before the first render().
    QWidget* content_ = nullptr;
};

/// The action bar with 16 points at the sides and below.
class PaddedActions : public QWidget {
public:
    PaddedActions(AppModel& model, Desktop& desktop) : model_(model), desktop_(desktop) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(Space::xl, 0, Space::xl, Space::xl);
        bar_ = new ActionBar;
        bar_->onChip = [this](const ActionChip& chip) {
            // The command is built from the task as the model holds it now.
            if (auto found = model_.tasks->find(task_); found != model_.tasks->end())
                perform(chip, found->second, model_, desktop_);
        };
        stack->addWidget(bar_);
    }
    void render(const TaskRecord& task) {
        // Kept for the chip callback, which can run long after this reference has gone out of use.
        task_ = task.id;
        bar_->render(actionBar(model_, task, desktop_.editors()));
    }

private:
    AppModel& model_;
    Desktop& desktop_;
    // An id and not a pointer, so a task that has left the model is simply not found.
    UUID task_;
    ActionBar* bar_;
};

} // namespace

Inspector::Inspector(AppModel& model, Desktop& desktop, UUID task, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), task_(task) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // No band at the top: the window's toolbar is a row of its own above the columns, not over them.
    column_->setSpacing(0);
    // The properties listed are those whose change calls render() again; a view that comes to
    // depend on another one needs it added here.
    observing_ = followModel(model_, this,
                             {AppModel::pMode, AppModel::pTasks, AppModel::pProjects, AppModel::pSettings,
                              AppModel::pHost, AppModel::pLink, AppModel::pInspectorTab, AppModel::pDiff,
                              AppModel::pDiffLoading, AppModel::pCheckLog},
                             [this] { render(); });
    render();
}

// Points into the model's own map, or is null when the task is no longer there. Look it up anew
// for each use instead of storing it, as wantsRows does below.
const TaskRecord* Inspector::inspected() const {
    auto found = model_.tasks().find(task_);
    return found == model_.tasks().end() ? nullptr : &found->second;
}

void Inspector::render() {
    const auto* task = inspected();
    // When the task is gone, the widgets keep what they last showed.
    if (!task) return;
    const bool expert = model_.mode() == ViewMode::expert;
    // expert_ is empty at first and an empty optional differs from both true and false, so the
    // first render with a task builds a layout. Later ones build only when Expert mode is entered
    // or left.
    if (expert_ != expert) build(expert, *task);
    if (expert)
        renderStacked(*task);
    else
        renderTabbed(*task);
}

// Replaces the whole body. expert_ is set first because makePane() and renderPane() read it to
// decide whether panes are embedded.
void Inspector::build(bool expert, const TaskRecord& task) {
    expert_ = expert;
    // The body owns the panes, segments and folds, so this deletes them too, and the pointers to
    // them must be cleared right after. On the first build it is null and the delete does nothing.
    delete body_;
    pane_ = nullptr;
    paneTab_.reset();
    segments_ = {};
    folds_ = {};
    body_ = new QWidget;
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    if (expert) {
        auto* content = new QWidget;
        auto* folds = new QVBoxLayout(content);
        folds->setContentsMargins(0, 0, 0, 0);
        folds->setSpacing(0);
        for (const auto& each : expertFolds(model_, task)) {
            // Each section but the actions gets a line above it.
            if (each.section != InspectorSection::actions) folds->addWidget(new Hairline(false));
            // The fold makes its pane through the first closure when it opens, and asks for a
            // render of the whole inspector through the second when it is toggled.
            auto* fold = new Fold(
                each.closedKey, [this, section = each.section] { return makePane(section); },
                [this] { render(); });
            // The slot is the section's enum value, so the array's four places must cover every
            // section.
            folds_[std::size_t(each.section)] = fold;
            folds->addWidget(fold);
        }
        // Takes the spare height, so closed folds gather at the top.
        folds->addStretch(1);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(content);
        stack->addWidget(scroll);
    } else {
        auto* picker = new QHBoxLayout;
        picker->setContentsMargins(Space::xl, Space::xs, Space::xl, Space::l);
        picker->setSpacing(Space::xxs);
        for (auto tab : allCases<InspectorTab>()) {
            auto* segment = new Chip;
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            segments_[std::size_t(tab)] = segment;
            picker->addWidget(segment);
            // The click only sets the tab in the model; the segment's highlight and the pane
            // change in the render that follows.
            connect(segment, &QAbstractButton::clicked, this, [this, tab] { model_.inspectorTab.set(tab); });
        }
        stack->addLayout(picker);
        stack->addWidget(new Hairline(false));
        // renderTabbed() adds panes to this layout, so it has to be set before the first tabbed
        // render.
        tabbed_ = stack;
    }
    column_->addWidget(body_, 1);
}

void Inspector::renderTabbed(const TaskRecord& task) {
    const auto tabs = inspectorTabs(model_.mode());
    const auto shown = shownTab(model_.mode(), model_.inspectorTab());
    setAccessibleName(qs(fb::tr("Section")));
    for (auto tab : allCases<InspectorTab>()) {
        auto* segment = segments_[std::size_t(tab)];
        segment->setText(qs(fb::tr(tabTitle(tab))));
        // Segments exist for all tabs and those the mode does not offer are hidden, so moving
        // between the two tabbed modes needs no rebuild.
        segment->setVisible(std::ranges::find(tabs, tab) != tabs.end());
        segment->setActive(tab == shown);
    }
    // The pane is replaced only when another tab is shown, which lets it keep its state across
    // model updates. After build() paneTab_ is empty, so a pane is made then as well.
    if (paneTab_ != shown) {
        delete pane_;
        pane_ = makePane(sectionOf(shown));
        paneTab_ = shown;
        tabbed_->addWidget(pane_, 1);
    }
    renderPane(sectionOf(shown), *pane_, task);
}

void Inspector::renderStacked(const TaskRecord& task) {
    for (const auto& each : expertFolds(model_, task)) {
        auto* fold = static_cast<Fold*>(folds_[std::size_t(each.section)]);
        // The fold goes first because it may create or delete its content; the pointer read on the
        // next line is then current, and a closed fold is skipped.
        fold->render(each);
        if (auto* content = fold->content()) renderPane(each.section, *content, task);
    }
}

// Returns a pane without data, which renderPane() must fill. expert_ has to be set by then, since
// it is dereferenced without a check.
QWidget* Inspector::makePane(InspectorSection section) {
    // A fold's pane is embedded in the stack; a tab's fills the column.
    const bool embedded = *expert_;
    switch (section) {
    case InspectorSection::actions:
        return new PaddedActions(model_, desktop_);
    case InspectorSection::details: {
        auto* details = new DetailsPane(embedded);
        // Following a link selects the other task in the model; this inspector keeps its own
        // task_, which is const.
        details->linked = [this](const UUID& task) { model_.select(task); };
        return details;
    }
    case InspectorSection::checks: {
        auto* checks = new ChecksPane(embedded);
        checks->rerun = [this] { runChecksAgain(model_, task_); };
        checks->logWanted = [this] { model_.spawn(model_.loadCheckLog()); };
        return checks;
    }
    case InspectorSection::changes: {
        auto* changes = new ChangesPane(embedded);
        // Called when the pane wants other rows: it renders that pane alone, with a new view made
        // for what wanted() then returns. The task is looked up again since it may have gone in
        // the meantime.
        changes->wantsRows = [this, changes] {
            if (const auto* task = inspected()) renderPane(InspectorSection::changes, *changes, *task);
        };
        return changes;
    }
    }
    return nullptr;
}

// The casts are unchecked, so the pane must be the one makePane() made for the same section.
void Inspector::renderPane(InspectorSection section, QWidget& pane, const TaskRecord& task) {
    const bool embedded = *expert_;
    switch (section) {
    case InspectorSection::actions:
        return static_cast<PaddedActions&>(pane).render(task);
    case InspectorSection::details:
        return static_cast<DetailsPane&>(pane).render(detailsView(model_, task, embedded, homeFolder()));
    case InspectorSection::checks:
        return static_cast<ChecksPane&>(pane).render(checksView(model_, task, embedded));
    case InspectorSection::changes: {
        auto& changes = static_cast<ChangesPane&>(pane);
        // This view also depends on the pane itself: wanted() tells changesView() which rows to
        // prepare.
        return changes.render(changesView(model_, task, embedded, changes.wanted()));
    }
    }
}

QWidget* Inspector::foldContent(InspectorSection section) const {
    auto* fold = folds_[std::size_t(section)];
    // build() clears the slots, so in the tabbed layout this gives null and toggleFold() does
    // nothing.
    return fold ? static_cast<Fold*>(fold)->content() : nullptr;
}

void Inspector::toggleFold(InspectorSection section) {
    if (auto* fold = folds_[std::size_t(section)]) static_cast<Fold*>(fold)->toggle();
}

void Inspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The diff is asked for each time the column is shown; pDiff is among the followed properties,
    // so a change to it renders the pane.
    model_.refreshDiffIfNeeded(true);
}

void Inspector::changeEvent(QEvent* event) {
    // The titles are translated during render(), so a new language needs no rebuild.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
