// The composer's page offscreen: the empty state, the form by mode, typing, Start and its shortcut, the
// menus' entries and the notices' rows.
#include "../FernbrightMacCore/ComposerFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/ComposerMenuButton.hpp"
#include "FernbrightMac/Views/ComposerPage.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LinkButton.hpp"
#include "FernbrightMac/Views/NoticeList.hpp"
#include "FernbrightMac/Views/PlanCard.hpp"
#include "FernbrightMac/Views/PromptEdit.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace fb::testing_app {
namespace {

// Drives a real composer page with simulated keys and clicks, over a model that the harness fills.
// A test usually arranges the model, shows the page, acts on it and lets the harness settle before
// it looks at widgets, model or sent operations. Changes travel both ways: the model's values
// decide which widgets show, and input comes back as composer state, model changes or create-task
// commands. The focus cases and the scroll case build pages of their own, as they need a fresh
// model or another owner.
struct ComposerPageTest : testing::Test {
    ComposerHarness h;
    int settingsOpened = 0;
    // Declared after the harness so that it is destroyed first: the page uses the harness's model
    // and its clock callback reads `h.now`.
    std::unique_ptr<ComposerPage> page;

    // Builds the page from the model as it stands, so arrange what the first display depends on
    // before calling this. A failed exposure ends only this helper, not the calling test.
    void show() {
        page = std::make_unique<ComposerPage>(
            h.model, [this] { ++settingsOpened; }, [this] { return h.now; });
        page->resize(820, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle(h);
    }
    // Picks the create-task commands out of the operations the harness has sent, in order, and
    // copies them. The size therefore shows whether a task was sent twice.
    std::vector<NewTask> created() {
        std::vector<NewTask> tasks;
        for (const auto& op : h.sent())
            if (auto* c = std::get_if<CommandOp::createTask>(&op.value)) tasks.push_back(c->_0);
        return tasks;
    }
    /// The entries of the menu as it would open now, "—" for a separator.
    static std::vector<std::string> opened(const ComposerMenuButton& button) {
        // Filling a throwaway menu reads the entries without popping one up, which would wait for
        // input.
        QMenu menu;
        button.fill(menu);
        std::vector<std::string> texts;
        for (auto* action : menu.actions())
            texts.push_back(action->isSeparator() ? "—" : action->text().toStdString());
        return texts;
    }
};

TEST_F(ComposerPageTest, WithoutProjectsOnlyTheEmptyStateShows) {
    // The harness starts with a project, so the list has to be emptied before the page is built.
    h.model.projects.set({});
    show();
    EXPECT_TRUE(page->showsEmptyState());
    EXPECT_FALSE(page->startButton()->isVisible());
    EXPECT_TRUE(page->addButton()->isVisible());
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    EXPECT_EQ(h.folderChooser.texts.size(), 2u) << "the folder chooser opened";

    // The page already on screen has to leave the empty state by itself; it is not built again.
    h.model.projects.set({project(200, "web")});
    settle(h);
    EXPECT_FALSE(page->showsEmptyState());
    EXPECT_TRUE(page->startButton()->isVisible());
}

TEST_F(ComposerPageTest, TheFormFollowsTheMode) {
    show();
    EXPECT_TRUE(page->prompt()->hasFocus()) << "the prompt has the focus once shown";
    struct Case {
        ViewMode mode;
        bool title, agent, access, secondRow, plan;
    };
    const Case cases[] = {
        {ViewMode::simple, false, true, false, false, false},
        {ViewMode::pro, false, true, true, true, false},
        {ViewMode::expert, true, true, true, true, true},
    };
    // One page goes through the modes in turn, so this also covers switching while it is shown.
    // The base menu stands for the whole second row.
    for (const auto& c : cases) {
        h.model.setMode(c.mode);
        settle(h);
        EXPECT_EQ(page->title()->isVisible(), c.title) << rawValue(c.mode);
        EXPECT_EQ(page->agentMenu()->isVisible(), c.agent) << rawValue(c.mode);
        EXPECT_EQ(page->accessMenu()->isVisible(), c.access) << rawValue(c.mode);
        EXPECT_EQ(page->baseMenu()->isVisible(), c.secondRow) << rawValue(c.mode);
        EXPECT_EQ(page->plan()->isVisible(), c.plan) << rawValue(c.mode);
    }
    EXPECT_EQ(page->projectMenu()->text(), "web");
    EXPECT_EQ(page->limitMenu()->text(), "No budget");
    // The free text field shows while the agent lists no models; once it lists some, the model
    // menu shows, as the menu test below checks.
    EXPECT_TRUE(page->modelField()->isVisible()) << "Codex offers no models";
    EXPECT_EQ(page->modelField()->placeholderText(), "Model (agent default)");
}

TEST_F(ComposerPageTest, TypingEnablesStartAndStartSendsWhatWasTyped) {
    h.model.setMode(ViewMode::expert);
    show();
    EXPECT_FALSE(page->startButton()->isEnabled());
    QTest::keyClicks(page->title(), "Health");
    // The trailing space is deliberate: the task must carry "gpt-5", while the field keeps "gpt-5
    // " as typed.
    QTest::keyClicks(page->modelField(), "gpt-5 ");
    page->prompt()->setFocus();
    QTest::keyClicks(page->prompt(), "Add a health check");
    settle(h);
    EXPECT_EQ(page->composer().state().prompt, "Add a health check");
    ASSERT_TRUE(page->startButton()->isEnabled());
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    settle(h);
    auto tasks = created();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Health");
    EXPECT_EQ(tasks[0].model, "gpt-5");
    EXPECT_EQ(tasks[0].prompt, "Add a health check");
    EXPECT_EQ(page->prompt()->toPlainText(), "") << "an accepted task clears the prompt";
    EXPECT_EQ(page->title()->text(), "");
    EXPECT_EQ(page->modelField()->text(), "gpt-5 ") << "the model stays";
}

TEST_F(ComposerPageTest, ControlReturnStartsOnceWhileTheFirstIsOnItsWay) {
    show();
    // Set before the keys are pressed, so the first request is still unanswered when the second
    // Ctrl+Return arrives.
    h.host->hold = true;
    QTest::keyClicks(page->prompt(), "Add a health check");
    QTest::keyClick(page->prompt(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(page->prompt(), Qt::Key_Return, Qt::ControlModifier);
    settle(h);
    // The prompt still has text, so here it is the pending request that disables Start.
    EXPECT_FALSE(page->startButton()->isEnabled());
    EXPECT_EQ(page->prompt()->toPlainText(), "Add a health check") << "Ctrl+Return types no line break";
    // The reply is let through before counting, so a second task that was merely waiting for the
    // first would be counted too.
    h.host->hold = false;
    h.host->replies.open();
    settle(h);
    EXPECT_EQ(created().size(), 1u);
}

TEST_F(ComposerPageTest, MenusOpenTheViewsEntriesAndPickingOneActs) {
    h.model.setMode(ViewMode::pro);
    h.model.repos.set({{id(200), RepoInfo{{"main", "feature"}, "main", false, {}, ""}}});
    show();
    EXPECT_EQ(opened(*page->baseMenu()),
              (std::vector<std::string>{"Current HEAD (main)", "—", "main", "feature"}));
    EXPECT_EQ(page->baseMenu()->accessibleName(), "Start from");
    QMenu menu;
    page->baseMenu()->fill(menu);
    // Separators count as actions: 0 is the current HEAD, 1 the separator, 2 "main" and 3
    // "feature". A new entry above shifts this index.
    menu.actions()[3]->trigger();
    settle(h);
    EXPECT_EQ(page->composer().state().baseRef, "feature");
    EXPECT_EQ(page->baseMenu()->text(), "From feature");

    // Giving the agent models is what makes the model menu appear once it is picked.
    h.configure(AgentKind::claude, [](AgentConfig& c) { c.models = {"opus", "sonnet"}; });
    QMenu agents;
    page->agentMenu()->fill(agents);
    agents.actions()[1]->trigger();
    settle(h);
    EXPECT_EQ(h.model.draftAgent(), AgentKind::claude);
    EXPECT_TRUE(page->modelMenu()->isVisible());
    EXPECT_EQ(opened(*page->modelMenu()),
              (std::vector<std::string>{"Claude Code’s own default", "—", "opus", "sonnet"}));
    EXPECT_EQ(page->limitMenu()->toolTip().toStdString(),
              "How much of Claude Code's weekly allowance this task may use before it is handed over.");
}

TEST_F(ComposerPageTest, NoticesAreKeptRowsAndTheirButtonsAct) {
    h.report({agentStatus(AgentKind::codex, "Codex was not found."), agentStatus(AgentKind::claude)});
    h.model.draftAgent.set(AgentKind::codex);
    h.model.repos.set({{id(200), RepoInfo{{}, "main", true, {"<b>bold</b> warning"}, ""}}});
    show();
    auto& rows = page->notices()->rows();
    // A warning's key contains its text, so a row can be found again by what it says, and a
    // changed text means another key.
    EXPECT_EQ(rows.keys(), (std::vector<std::string>{"agent", "dirty", "warning:<b>bold</b> warning"}));
    auto* warning = dynamic_cast<NoticeRow*>(rows.find("warning:<b>bold</b> warning"));
    ASSERT_TRUE(warning);
    // A QLabel left to detect the format would show this warning in bold and drop its tags; plain
    // text shows it literally.
    EXPECT_EQ(warning->message()->textFormat(), Qt::PlainText);
    // Counts the rows made so far. Neither a direct render nor an unrelated model change may raise
    // it, as replacing a row would also replace a button that holds the focus.
    const auto made = rows.made();
    page->render();
    h.model.banner.set("Something else changed");
    settle(h);
    EXPECT_EQ(rows.made(), made) << "a render that changes nothing makes no rows";

    auto* agent = dynamic_cast<NoticeRow*>(rows.find("agent"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->button()->text(), "Use Claude Code");
    QTest::mouseClick(agent->button(), Qt::LeftButton);
    settle(h);
    EXPECT_EQ(h.model.draftAgent(), AgentKind::claude);
    // Only the agent's row goes; the other two keep their keys and order.
    EXPECT_EQ(rows.keys(), (std::vector<std::string>{"dirty", "warning:<b>bold</b> warning"}));
}

TEST_F(ComposerPageTest, TheWayOutOfWhatKeepsTheTaskFromStartingIsOneTabFromThePrompt) {
    h.report({agentStatus(AgentKind::codex, "Codex was not found."), agentStatus(AgentKind::claude)});
    h.model.draftAgent.set(AgentKind::codex);
    show();
    // QApplication::focusWidget() reports a widget only in the active window, so being exposed is
    // not enough here.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->prompt()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(page->prompt(), Qt::Key_Tab);
    auto* agent = dynamic_cast<NoticeRow*>(page->notices()->rows().find("agent"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(QApplication::focusWidget(), agent->button());
}

TEST(ComposerPageFocus, ThePromptKeepsTheFocusThroughEveryNoticeButton) {
    // What is typed after a notice's button goes on in the prompt, whether the button was clicked or
    // reached with Tab and pressed with Space.
    using enum AgentKind;
    struct Case {
        const char* button;
        std::function<void(ComposerHarness&)> arrange;
        // An action performed once the page is up, for a notice that the model alone does not
        // bring about: the fallback notice also needs a budget to be chosen.
        std::optional<ComposerAction> first;
    };
    const Case cases[] = {
        {"Use the Demo Agent",
         [](ComposerHarness& h) {
             h.report({agentStatus(codex, "codex was not found."), agentStatus(mock)});
             h.model.draftAgent.set(codex);
         },
         std::nullopt},
        {"Use Claude Code",
         [](ComposerHarness& h) {
             h.report({agentStatus(codex, "codex was not found."), agentStatus(claude)});
             h.model.draftAgent.set(codex);
         },
         std::nullopt},
        {"Open Settings",
         [](ComposerHarness& h) {
             h.report({agentStatus(gcode)});
             h.model.draftAgent.set(gcode);
         },
         std::nullopt},
        {"Use It",
         [](ComposerHarness& h) {
             h.model.projects.set({project(200, "web")});
             h.model.repos.set({{id(200), RepoInfo{{}, "main", false, {}, "npm test"}}});
         },
         std::nullopt},
        {"Set Up a Fallback",
         [](ComposerHarness& h) {
             h.settings([](HostSettings& s) { s.fallbackModel.clear(); });
             h.model.draftAgent.set(codex);
         },
         ComposerAction{ComposerAction::chooseBudget{5}}},
    };
    // Five notices, each clicked and each reached by keyboard, make ten runs. Every run gets its
    // own harness and page, because pressing a button changes the model the notice came from.
    for (bool keyboard : {false, true})
        for (const auto& c : cases) {
            const auto where = std::string(c.button) + (keyboard ? ", Tab and Space" : ", clicked");
            ComposerHarness h;
            c.arrange(h);
            ComposerPage page(
                h.model, [] {}, [&h] { return h.now; });
            page.resize(820, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
            if (c.first) page.composer().perform(*c.first);
            settle(h);
            page.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
            page.prompt()->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(page.prompt(), "Add");
            // Looks for a visible button by its text, since hidden ones may be among the children.
            // A miss ends the whole test, with `where` naming the case.
            auto buttons = page.notices()->findChildren<LinkButton*>();
            auto found = std::find_if(buttons.begin(), buttons.end(),
                                      [&](LinkButton* b) { return b->isVisible() && b->text() == c.button; });
            ASSERT_NE(found, buttons.end()) << where;
            if (keyboard) {
                QTest::keyClick(page.prompt(), Qt::Key_Tab);
                // A single Tab has to land on this button; any focusable widget placed between it
                // and the prompt breaks the case.
                ASSERT_EQ(QApplication::focusWidget(), *found) << where;
                QTest::keyClick(*found, Qt::Key_Space);
            } else {
                QTest::mouseClick(*found, Qt::LeftButton);
            }
            settle(h);
            ASSERT_EQ(page.focusWidget(), page.prompt()) << where;
            // The keys go to whatever holds the focus, not to the prompt by name. "Add" and " a
            // note" join to "Add a note" only if the cursor is still at the end and nothing is
            // selected, as a selection would be overwritten.
            QTest::keyClicks(page.focusWidget(), " a note");
            EXPECT_EQ(page.prompt()->toPlainText(), "Add a note") << where;
        }
}

TEST_F(ComposerPageTest, InAScrollViewThePageIsAsTallAsItsContent) {
    // Long notices wrap onto several lines only where the column is narrow.
    h.model.setMode(ViewMode::expert);
    h.report({agentStatus(AgentKind::codex, std::string(300, 'x') + " Codex was not found."),
              agentStatus(AgentKind::claude)});
    h.model.repos.set({{id(200), RepoInfo{{}, "main", true, {"One warning.", "Another warning."}, ""}}});
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made on the heap because the scroll area takes ownership in setWidget(); the fixture's
    // `page` stays empty.
    auto* composer = new ComposerPage(h.model, nullptr, [this] { return h.now; });
    scroll.setWidget(composer);
    // Far taller than the form needs, so the position of its last row can be measured without the
    // window squeezing it.
    scroll.resize(1000, 2000);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    settle(h);
    // The form's last row, and its padding below.
    const int bottom = composer->plan()->mapTo(composer, QPoint(0, composer->plan()->height())).y() + 24;
    // The height must be computed for the real viewport width. One based on a narrow column would
    // count wrapped notice lines that do not exist here; the 1 allows for a pixel of rounding.
    EXPECT_LE(composer->heightForWidth(scroll.viewport()->width()), bottom + 1);
    // Leaves 20 pixels to spare. A page claiming more height than its content needs would use them
    // up and bring a scroll range.
    scroll.resize(1000, bottom + 20);
    settle(h);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0) << "room enough: nothing to scroll";
}

TEST_F(ComposerPageTest, ThePromptGrowsFromFiveToSixteenLinesAndShowsEveryOne) {
    show();
    auto* prompt = page->prompt();
    auto* bar = prompt->verticalScrollBar();
    // The language only picks the sample text, whose glyphs may have another line height. The same
    // prompt goes from 18 lines back to 1 between the two, so shrinking is covered as well.
    for (auto language : {AppLanguage::english, AppLanguage::japanese})
        for (int lines = 1; lines <= 18; ++lines) {
            QStringList text;
            for (int n = 1; n <= lines; ++n)
                text << (language == AppLanguage::japanese ? QString("%1 行目のテキスト").arg(n)
                                                           : QString("Line %1 of the prompt").arg(n));
            prompt->setPlainText(text.join('\n'));
            // Puts the cursor on the last line, which the argument-free cursorRect() below then
            // measures, and scrolls there if the text does not fit.
            prompt->moveCursor(QTextCursor::End);
            settle(h);
            const std::string where =
                std::to_string(lines) + (language == AppLanguage::japanese ? " ja" : " en");
            // The first and the last line where the viewport shows them.
            const QRect first = prompt->cursorRect(QTextCursor(prompt->document()));
            const QRect last = prompt->cursorRect();
            if (lines <= 16) {
                EXPECT_EQ(bar->maximum(), 0) << where << ": every line shows without scrolling";
                EXPECT_GE(first.top(), 0) << where << ": the first line is in view";
                EXPECT_LE(last.bottom(), prompt->viewport()->height()) << where << ": the last line is whole";
                if (lines >= 5) {
                    EXPECT_LT(prompt->viewport()->height() - last.bottom(), last.height())
                        << where << ": no empty line below the last";
                }
            } else {
                // Reached with 17 and 18 lines, where the field has stopped growing and the rest
                // must be scrolled to.
                EXPECT_GT(bar->maximum(), 0) << where << ": past 16 lines the field scrolls";
            }
        }
}

} // namespace
} // namespace fb::testing_app
