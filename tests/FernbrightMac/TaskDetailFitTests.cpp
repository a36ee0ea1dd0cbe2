// The task detail in the main window with the inspector open, at the default window and at the smallest:
// in every card state, view mode and language each button lies whole inside its card and the middle
// column, buttons do not overlap, texts show whole; and the pictures of each card state.
#include "DetailShots.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/MenuCommands.hpp"
#include "FernbrightMac/Core/TaskDetailView.hpp"
#include "FernbrightMac/Views/Banner.hpp"
#include "FernbrightMac/Views/Card.hpp"
#include "FernbrightMac/Views/Containers.hpp"
#include "FernbrightMac/Views/FactRow.hpp"
#include "FernbrightMac/Views/KeyedRows.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/StageTrack.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/TaskComposerWidget.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/TaskHeaderWidget.hpp"
#include "FernbrightMac/Views/TimelineFilterBar.hpp"
#include "FernbrightMac/Views/TimelinePane.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <optional>

namespace fb::testing_app {
namespace {

const QSize defaultWindow{1180, 780}, smallestWindow{860, 540};

struct CardScene {
    const char* name;
    TaskState state;
};

// Every card the slot shows, and the Now box of a running task.
const CardScene cardScenes[] = {
    {"attention", TaskState::attention},      {"review", TaskState::reviewReady},
    {"approval", TaskState::waitingApproval}, {"queued", TaskState::queued},
    {"accepted", TaskState::accepted},        {"running", TaskState::running},
};

/// The main window showing the pictured task in `state` with the inspector open.
struct DetailWindow {
    ScreenHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;

    DetailWindow(TaskState state, ViewMode mode, QSize size) {
        h.model.setMode(mode);
        h.model.showInspector.set(true);
        h.model.projects.set({project(200, "fern-web", "npm test")});
        auto settings = h.model.settings();
        settings.queuePaused = state == TaskState::queued;
        h.model.settings.set(settings);
        auto t = shotTask(state);
        t.branch = "fern/1-add-retry-to-the-sync-client-and-the-release-notes-list";
        h.put(std::vector{t});
        // Selecting a task clears the timeline and the live text, so they come after it.
        h.model.select(t.id);
        h.model.items.set(shotTimeline());
        if (state == TaskState::running)
            h.model.live.set(LiveState{"Now I will run the tests again.", "> npm test -- sync"});
        window =
            std::make_unique<MainWindow>(h.model, Localizer::shared(), desktop, [] { return detailShot; });
        window->resize(size);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(h);
        EXPECT_EQ(h.model.items->size(), shotTimeline().size()) << "the pictures show the timeline";
    }

    TaskDetail* detail() const {
        auto found = childrenOf<TaskDetail>(*window);
        return found.empty() ? nullptr : found.front();
    }
};

QRect within(const QWidget& widget, const QWidget& ancestor) {
    return QRect(widget.mapTo(&ancestor, QPoint(0, 0)), widget.size());
}

/// Nothing the user needs in the detail's top block lies outside the column or its card, under another
/// button or cut short.
void expectFits(const TaskDetail& detail, const std::string& where) {
    const auto* top = detail.topBlock();
    const QRect seen = within(*top->viewport(), detail);
    EXPECT_LE(top->widget()->width(), top->viewport()->width())
        << where << ": the top block is cut at the right";
    std::vector<QRect> taken;
    for (auto* button : childrenOf<KitButton>(detail)) {
        if (!button->isVisibleTo(detail.window()) || button->window() != detail.window()) continue;
        const QRect frame = within(*button, detail);
        const std::string name = where + ", button " + button->text().toStdString();
        EXPECT_GE(frame.left(), seen.left()) << name;
        EXPECT_LE(frame.right(), seen.right()) << name << " reaches past the column";
        // Only a button wider than its card's row shortens its title, and then it takes the whole row.
        int room = QWIDGETSIZE_MAX;
        for (auto* parent = button->parentWidget(); parent && parent != &detail;
             parent = parent->parentWidget()) {
            if (dynamic_cast<Card*>(parent)) {
                EXPECT_TRUE(within(*parent, detail).contains(frame)) << name << " lies outside its card";
                room = std::min(room, parent->width() - 2 * 16);
            }
        }
        // A button narrower than its label gives up its shortcut first: its title shows whole.
        EXPECT_GE(button->width(), std::min(button->minimumSizeHint().width(), room))
            << name << " is cut short";
        // What shows of it: a button scrolled out of the top block's view lies under nothing.
        const QRect shown = button->visibleRegion().boundingRect().translated(frame.topLeft());
        for (const auto& other : taken)
            EXPECT_FALSE(other.intersects(shown)) << name << " overlaps another button";
        taken.push_back(shown);
    }
    for (auto* text : childrenOf<StyledText>(*detail.card())) {
        if (text->isVisibleTo(detail.window())) {
            EXPECT_GE(text->height(), text->heightForWidth(text->width()))
                << where << ": a card's text is cut: " << text->text().toStdString();
        }
    }
    // The header's status line sits right under its title, no band between them.
    const auto* title = detail.header()->title();
    EXPECT_EQ(title->height(), title->heightForWidth(title->width())) << where << ": the title's height";
    // A long title takes two lines at most and shows whole in its tip.
    EXPECT_LE(title->height(), 2 * QFontMetricsF(Theme::shared().font(20, QFont::DemiBold)).height() + 2)
        << where;
    EXPECT_EQ(title->toolTip(), title->text()) << where;
    // However tall the card, the title stays in view, whole.
    EXPECT_EQ(title->visibleRegion(), QRegion(title->rect())) << where << ": the title is cut by a scroll";
    EXPECT_EQ(detail.header()->status()->y() - (title->y() + title->height()), 5)
        << where << ": the gap between the title and the status line";
    if (auto* composer = detail.composer(); composer && composer->isVisibleTo(detail.window())) {
        // The empty field shows every line of its placeholder.
        const auto* field = composer->field();
        const QRect room(0, 0, field->viewport()->width(), QWIDGETSIZE_MAX);
        const int needed = field->fontMetrics()
                               .boundingRect(room, Qt::AlignTop | Qt::TextWordWrap, field->placeholderText())
                               .height();
        EXPECT_GE(field->viewport()->height(), needed)
            << where << ": the composer's placeholder is cut: " << field->placeholderText().toStdString();
    }
    // The top block ends above the filter bar and the timeline, whatever the width it was fitted to.
    for (const QWidget* below :
         {static_cast<const QWidget*>(detail.filterBar()), static_cast<const QWidget*>(detail.timeline())})
        if (below->isVisibleTo(detail.window())) {
            EXPECT_LE(seen.bottom(), within(*below, detail).top())
                << where << ": the top block lies over what follows";
        }
    // Where the card leaves it no room, the track gives way whole rather than show its labels cut.
    if (detail.track()->isVisibleTo(detail.window())) {
        const QRect track = within(*detail.track(), detail);
        EXPECT_LE(track.right(), seen.right()) << where << ": the stage track reaches past the column";
        EXPECT_GE(track.top(), seen.top()) << where << ": the stage track is cut under the header";
        EXPECT_GE(detail.track()->width(), detail.track()->minimumSizeHint().width()) << where;
    }
}

TEST(TaskDetailFit, EveryCardFitsTheMiddleColumnAtTheDefaultAndTheSmallestWindow) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    for (auto language : {AppLanguage::english, AppLanguage::japanese}) {
        localizer.setLanguage(language);
        for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert})
            for (const auto& scene : cardScenes)
                for (auto size : {defaultWindow, smallestWindow}) {
                    DetailWindow shown(scene.state, mode, size);
                    auto* detail = shown.detail();
                    ASSERT_NE(detail, nullptr);
                    const std::string where = std::string(scene.name) + " in " + std::to_string(int(mode)) +
                                              " at " + std::to_string(size.width()) +
                                              (language == AppLanguage::japanese ? " ja" : " en");
                    expectFits(*detail, where);
                    if (mode != ViewMode::expert || size != smallestWindow) continue;
                    // Turned on at the smallest window, the inspector takes the task list's place.
                    toggleChanges(shown.h.model);
                    settle(shown.h);
                    ASSERT_TRUE(shown.h.model.showInspector());
                    expectFits(*shown.detail(), where + ", the inspector turned on");
                }
    }
    localizer.setLanguage(AppLanguage::english);
}

/// The warnings Qt gives of negative widget sizes while it lives.
class NegativeSizes {
public:
    NegativeSizes() : previous_(qInstallMessageHandler(&NegativeSizes::handle)) { lines().clear(); }
    ~NegativeSizes() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> seen;
        return seen;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("Negative sizes")) lines().push_back(text.toStdString());
    }
    QtMessageHandler previous_;
};

TEST(TaskDetailFit, ATaskOpenedWhileCutOffStaysInsideItsColumnAndShowsWhatItLastShowed) {
    snapshotStudio();
    NegativeSizes warnings;
    auto& localizer = Localizer::shared();
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean})
        for (auto appearance : {Appearance::light, Appearance::dark})
            for (auto size : {defaultWindow, smallestWindow}) {
                localizer.setLanguage(language);
                Theme::shared().setAppearance(appearance);
                const std::string where = std::string(code(language)) +
                                          (appearance == Appearance::dark ? " dark" : " light") + " at " +
                                          std::to_string(size.width());
                ScreenHarness h;
                h.model.setMode(ViewMode::expert);
                h.model.showInspector.set(true);
                auto seen = shotTask(TaskState::running);
                auto opened = shotTask(TaskState::attention);
                opened.id = id(2);
                h.put(std::vector{seen, opened});
                RecordingDesktop desktop;
                MainWindow window(h.model, localizer, desktop, [] { return detailShot; });
                window.resize(size);
                window.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                settle(h);
                // The running task's activity was on screen before the service stopped answering.
                h.model.select(seen.id);
                h.model.items.set(shotTimeline());
                h.model.host.set(HostInfo{});
                // The service answers no more.
                h.host->answer = nullptr;
                h.cutOff(localizer);
                h.model.select(opened.id);
                settle(h);
                ASSERT_TRUE(h.model.cutOff());
                auto* detail = childrenOf<TaskDetail>(window).front();
                ASSERT_TRUE(detail->cutOffNote()->isVisibleTo(&window)) << where << ": could not be loaded";
                expectFits(*detail, where);
                const QRect card = within(*detail->card(), *detail),
                            header = within(*detail->header(), *detail);
                EXPECT_LE(card.right(), header.right()) << where << ": the card reaches past the header";
                EXPECT_GE(card.left(), header.left()) << where;

                // Back to the running task: what it showed shows again, as last known.
                h.model.select(seen.id);
                settle(h);
                detail = childrenOf<TaskDetail>(window).front();
                EXPECT_EQ(h.model.items().size(), shotTimeline().size()) << where;
                ASSERT_TRUE(detail->cutOffNote()->isVisibleTo(&window)) << where;
                EXPECT_EQ(
                    detail->cutOffNote()->text().toStdString(),
                    localizer.tr(Loc("This task's activity as last known: the background service is not "
                                     "answering.")))
                    << where;
                expectFits(*detail, where + ", the running task");
            }
    EXPECT_TRUE(warnings.lines().empty())
        << warnings.lines().size() << " warnings: " << warnings.lines().front();
    localizer.setLanguage(AppLanguage::english);
    Theme::shared().setAppearance(Appearance::system);
}

TEST(TaskDetailFit, TheReviewCardsLongBranchEndsInAnEllipsisAndShowsWholeInItsTip) {
    snapshotStudio();
    DetailWindow shown(TaskState::reviewReady, ViewMode::pro, smallestWindow);
    auto* detail = shown.detail();
    ASSERT_NE(detail, nullptr);
    const QString branch = QString::fromStdString(shown.h.model.selected()->branch);
    StyledText* value = nullptr;
    for (auto* row : childrenOf<FactRow>(*detail->card()))
        if (row->value()->text() == branch) value = row->value();
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->isCut()) << "one line, cut with an ellipsis";
    EXPECT_EQ(value->height(), value->heightForWidth(value->width())) << "the line shows whole";
    EXPECT_EQ(value->toolTip(), branch);
}

TEST(TaskDetailFit, ACardInATopBlockTooLowForItShowsItsButtonsUntilTheUserScrolls) {
    snapshotStudio();
    Localizer::shared().setLanguage(AppLanguage::japanese);
    DetailWindow shown(TaskState::waitingApproval, ViewMode::pro, smallestWindow);
    auto* detail = shown.detail();
    ASSERT_NE(detail, nullptr);
    auto* bar = detail->topBlock()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the top block is too low for the card here";
    const QRect seen = within(*detail->topBlock()->viewport(), *detail);
    int buttons = 0;
    for (auto* button : childrenOf<KitButton>(*detail->card())) {
        if (!button->isVisibleTo(detail->window())) continue;
        ++buttons;
        EXPECT_TRUE(seen.contains(within(*button, *detail))) << button->text().toStdString();
    }
    EXPECT_GT(buttons, 0);
    // The user's scroll keeps its place through the next redraw.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    detail->render();
    settle(shown.h);
    EXPECT_EQ(bar->value(), 0);
    Localizer::shared().setLanguage(AppLanguage::english);
}

TEST(TaskDetailFit, ABannerAboveTheDetailLeavesTheReviewCardsButtonsInViewAndItsTopWhereTheyFitTogether) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
        localizer.setLanguage(language);
        for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert}) {
            DetailWindow shown(TaskState::reviewReady, mode, smallestWindow);
            // The notice comes while the task is on screen, as a turn-on's or a refusal's does.
            shown.h.model.banner.set(localizer.tr(
                Loc("The background service is not answering. What is shown is as it was last known.")));
            settle(shown.h);
            auto* detail = shown.detail();
            ASSERT_NE(detail, nullptr);
            const std::string where = std::string(code(language)) + " in " + std::to_string(int(mode));
            expectFits(*detail, where);
            // The timeline keeps its least height and no more while the block scrolls: the banner's
            // height is taken from the block once.
            const auto* top = detail->topBlock();
            if (top->verticalScrollBar()->maximum() > 0) {
                EXPECT_EQ(detail->timeline()->height(), int(timelineMinimum)) << where;
            }
            const QRect seen = within(*top->viewport(), *detail);
            QRect buttons;
            for (auto* button : detail->card()->buttons())
                buttons |= within(*button, *detail);
            ASSERT_TRUE(buttons.isValid()) << where;
            // Where the view holds them together, the buttons show whole; and where it holds the card from
            // its top to its buttons, the top shows, not the margin below the buttons.
            if (buttons.height() <= seen.height()) {
                EXPECT_TRUE(seen.contains(buttons)) << where << ": the card's buttons are cut";
            }
            const int lowest = buttons.bottom();
            const QRect card = within(*detail->card(), *detail);
            if (lowest - card.top() < seen.height()) {
                EXPECT_GE(card.top(), seen.top()) << where << ": the card's top is cut under the header";
            }
        }
    }
    localizer.setLanguage(AppLanguage::english);
}

/// Nothing of the timeline's rows lies under the note above it, and the note shows whole.
void expectNoteClear(const TaskDetail& detail, const std::string& where) {
    const auto* box = detail.cutOffNote()->parentWidget();
    const QRect note = within(*box, detail);
    EXPECT_GE(detail.cutOffNote()->height(),
              detail.cutOffNote()->heightForWidth(detail.cutOffNote()->width()))
        << where << ": the note is cut";
    EXPECT_LE(note.bottom(), within(*detail.timeline(), detail).top())
        << where << ": the note lies on the timeline";
    const auto& rows = detail.timeline()->rows();
    for (const auto& key : rows.keys()) {
        const auto* row = rows.find(key);
        if (!row || !row->isVisibleTo(detail.window())) continue;
        const QRect shown = row->visibleRegion().boundingRect().translated(row->mapTo(&detail, QPoint(0, 0)));
        EXPECT_FALSE(shown.intersects(note)) << where << ": the note hides the row " << key;
    }
}

/// The service as the test plays it: it answers every sync with the two tasks and the timeline of the task
/// asked after, until the test cuts it off.
struct TwoTaskService {
    TaskRecord seen = shotTask(TaskState::reviewReady);
    TaskRecord opened = [] {
        auto t = shotTask(TaskState::attention);
        t.id = id(2);
        t.title = "Cover the upload client";
        return t;
    }();

    std::function<Response(const Request&)> answer() const {
        return [tasks = std::vector{seen, opened}](const Request& request) {
            const auto* sync = std::get_if<Request::sync>(&request.value);
            if (!sync) return receiptResponse(true);
            auto state = reply(tasks, true, 5);
            if (sync->_0.task)
                state.timeline = TimelineDelta{*sync->_0.task, shotTimeline(), 7, {}, true, false};
            return syncResponse(state);
        };
    }
};

/// Polls as the model's loop does until the window counts the service as cut off.
void pollUntilCutOff(ScreenHarness& h) {
    for (int poll = 0; poll < 5 && !h.model.cutOff(); ++poll)
        h.await(h.model.poll());
    settle(h);
    ASSERT_TRUE(h.model.cutOff());
}

/// The main window at the smallest size on the two tasks of the service as the test plays it.
struct TwoTaskWindow {
    ScreenHarness h;
    TwoTaskService service;
    RecordingDesktop desktop;
    std::optional<MainWindow> window;

    /// Shows the window in `mode` once the service answered the first poll.
    void show(ViewMode mode, bool inspector = false) {
        h.model.setMode(mode);
        if (inspector) h.model.showInspector.set(true);
        h.host->answer = service.answer();
        h.await(h.model.poll());
        window.emplace(h.model, Localizer::shared(), desktop, [] { return detailShot; });
        window->resize(smallestWindow);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window));
    }
    TaskDetail* detail() { return childrenOf<TaskDetail>(*window).front(); }
    bool noteShown() { return detail()->cutOffNote()->isVisibleTo(&*window); }
    /// The task in review is looked at while the service answers, then opened again once it stopped.
    void reopenOnceCutOff() {
        select(service.seen);
        select(service.opened);
        h.host->answer = nullptr;
        pollUntilCutOff(h);
        select(service.seen);
    }
    void select(const TaskRecord& task) {
        h.model.select(task.id);
        settle(h);
    }
};

TEST(TaskDetailFit, TheActivityNoteFollowsTheServiceBothWaysAndLeavesTheTimelineWhole) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    const std::string lastKnown =
        localizer.tr(Loc("This task's activity as last known: the background service is not answering."));
    const std::string unloaded = localizer.tr(
        Loc("This task's activity could not be loaded: the background service is not answering."));
    for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert}) {
        const std::string where = "mode " + std::to_string(int(mode));
        TwoTaskWindow w;
        ASSERT_NO_FATAL_FAILURE(w.show(mode));
        auto& h = w.h;
        w.select(w.service.seen);
        ASSERT_EQ(h.model.items().size(), shotTimeline().size()) << where << ": loaded while it answers";
        EXPECT_FALSE(w.noteShown()) << where;

        // The service stops answering; the other task is opened before the window knows.
        h.host->answer = nullptr;
        w.select(w.service.opened);
        EXPECT_FALSE(w.noteShown()) << where << ": not yet cut off";
        ASSERT_NO_FATAL_FAILURE(pollUntilCutOff(h));
        ASSERT_TRUE(w.noteShown()) << where << ": cut off while shown";
        EXPECT_EQ(w.detail()->cutOffNote()->text().toStdString(), unloaded) << where;
        expectNoteClear(*w.detail(), where + ", the other task");

        // Back to the first task: its activity as last known.
        w.select(w.service.seen);
        ASSERT_TRUE(w.noteShown()) << where;
        EXPECT_EQ(w.detail()->cutOffNote()->text().toStdString(), lastKnown) << where;
        expectNoteClear(*w.detail(), where + ", as last known");

        // It answers again, with the timeline the window already shows: at the next poll, which the loop
        // makes within a second, the note goes.
        ASSERT_LT(h.model.pollPause(), std::chrono::seconds(1));
        h.host->answer = w.service.answer();
        h.await(h.model.poll());
        settle(h);
        ASSERT_FALSE(h.model.cutOff()) << where;
        EXPECT_FALSE(w.noteShown()) << where << ": the note outlived the silence";
    }
}

TEST(TaskDetailFit,
     WithTheBannerAndTheActivityNoteTogetherTheReviewCardShowsItsButtonsWholeAtTheSmallestWindow) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean})
        for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert})
            for (bool openedFirst : {true, false}) {
                localizer.setLanguage(language);
                const std::string where = std::string(code(language)) + " in " + std::to_string(int(mode)) +
                                          (openedFirst ? ", opened before the banner" : ", opened after it");
                TwoTaskWindow w;
                w.service.seen.branch = "fern/1-add-retry-to-the-sync-client-and-the-release-notes-list";
                ASSERT_NO_FATAL_FAILURE(w.show(mode, true));
                auto& window = *w.window;
                if (openedFirst) {
                    // The window opens on the task in review with its activity loaded; it is left for the
                    // other one, and opened again as the service stops answering, before the window knows:
                    // the banner and the note come while its card is on screen.
                    w.select(w.service.opened);
                    w.h.host->answer = nullptr;
                    w.select(w.service.seen);
                    ASSERT_FALSE(w.h.model.cutOff()) << where;
                    ASSERT_TRUE(w.detail()->card()->isVisibleTo(&window)) << where;
                    ASSERT_NO_FATAL_FAILURE(pollUntilCutOff(w.h));
                } else {
                    ASSERT_NO_FATAL_FAILURE(w.reopenOnceCutOff());
                }
                auto* detail = w.detail();
                ASSERT_TRUE(childrenOf<Banner>(window).front()->isVisibleTo(&window)) << where;
                ASSERT_TRUE(w.noteShown()) << where;
                expectFits(*detail, where);
                expectNoteClear(*detail, where);
                // At the smallest window the card shows at least its buttons whole.
                const QRect seen = within(*detail->topBlock()->viewport(), *detail);
                QRect buttons;
                for (auto* button : detail->card()->buttons())
                    if (button->isVisibleTo(&window)) buttons |= within(*button, *detail);
                ASSERT_TRUE(buttons.isValid()) << where;
                EXPECT_TRUE(seen.contains(buttons))
                    << where << ": the buttons lie at " << buttons.y() << "+" << buttons.height()
                    << ", the top block shows " << seen.y() << "+" << seen.height();
                EXPECT_GT(detail->timeline()->height(), 0) << where;
            }
    localizer.setLanguage(AppLanguage::english);
}

TEST(Snapshots, TaskDetailWithTheInspectorAtTheDefaultAndTheSmallestWindow) {
    auto& theme = Theme::shared();
    const QDir folder = snapshotStudio();
    int turn = 0;
    for (const auto& scene : cardScenes) {
        // The looks take turns over the card states.
        const auto& look = looks[turn++ % std::size(looks)];
        Localizer::shared().setLanguage(look.language);
        theme.setAppearance(look.appearance);
        for (auto size : {defaultWindow, smallestWindow}) {
            DetailWindow shown(scene.state, ViewMode::pro, size);
            expectPicture(folder, QString("window-%1-%2-%3.png").arg(scene.name, look.name).arg(size.width()),
                          shown.window->grab().toImage());
        }
    }
    Localizer::shared().setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

TEST(Snapshots, ExpertAtTheSmallestWindowWithTheInspectorGivingWayAndTurnedOn) {
    const QDir folder = snapshotStudio();
    inEachLook([&](const Look& look) {
        DetailWindow shown(TaskState::waitingApproval, ViewMode::expert, smallestWindow);
        EXPECT_FALSE(shown.h.model.showInspector()) << look.name << ": the inspector gives way";
        expectPicture(folder, QString("window-expert-%1-860.png").arg(look.name), *shown.window);
        toggleChanges(shown.h.model);
        settle(shown.h);
        EXPECT_FALSE(shown.h.model.showSidebar()) << look.name << ": the task list gives way to it";
        expectPicture(folder, QString("window-expert-inspector-%1-860.png").arg(look.name), *shown.window);
    });
}

TEST(Snapshots, TheReviewCardUnderTheBannerAndTheActivityNoteAtTheSmallestWindow) {
    const QDir folder = snapshotStudio();
    inEachLook([&](const Look& look) {
        for (auto mode : {ViewMode::pro, ViewMode::expert}) {
            TwoTaskWindow w;
            ASSERT_NO_FATAL_FAILURE(w.show(mode));
            ASSERT_NO_FATAL_FAILURE(w.reopenOnceCutOff());
            ASSERT_TRUE(w.noteShown());
            expectPicture(folder,
                          QString("window-cutoff-note-%1-%2-860.png")
                              .arg(mode == ViewMode::expert ? "expert" : "pro", look.name),
                          *w.window, [&] { w.h.settle(); });
        }
    });
}

TEST(Snapshots, TheCardsAnswersWhileCutOffFromTheService) {
    const QDir folder = snapshotStudio();
    inEachLook([&](const Look& look) {
        for (const auto& scene : {cardScenes[1], cardScenes[2]})
            for (auto size : {defaultWindow, smallestWindow}) {
                DetailWindow shown(scene.state, ViewMode::pro, size);
                shown.h.cutOff(Localizer::shared());
                settle(shown.h);
                ASSERT_TRUE(shown.h.model.cutOff());
                expectPicture(
                    folder,
                    QString("window-cutoff-%1-%2-%3.png").arg(scene.name, look.name).arg(size.width()),
                    *shown.window);
            }
    });
}

} // namespace
} // namespace fb::testing_app
