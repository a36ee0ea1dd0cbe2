// The settings window offscreen: its size by tab and its place on the screen, the panes' controls sending
// what their view models say, pickers that leave the wheel to the pane until focused, pending edits sent
// as a tab goes or the app quits, the app's keys in it, and the removal question.
#include "../FernbrightMacCore/SettingsFixture.hpp"
#include "SettingsWidgets.hpp"
#include "Settle.hpp"

#include "FernbrightMac/Shell/AppDelegate.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/FooterLine.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LanguageSwitch.hpp"
#include "FernbrightMac/Views/LinkButton.hpp"
#include "FernbrightMac/Views/ModePicker.hpp"
#include "FernbrightMac/Views/RemovalQuestion.hpp"
#include "FernbrightMac/Views/Segments.hpp"
#include "FernbrightMac/Views/SettingsPane.hpp"
#include "FernbrightMac/Views/SettingsTabBar.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/Toggle.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

namespace fb::testing_app {
namespace {

// Holds one harness, one recording desktop and the window under test. The window is declared last
// and so destroyed first, while the model and desktop it was built from still exist.
struct SettingsWindowTest : ::testing::Test {
    SettingsHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<SettingsWindow> window;

    // Shows a new window and lets the harness settle, so a test starts from a drawn pane. The
    // helpers below dereference the window, so call this before them. A given height replaces the
    // one the tab would choose.
    void open(std::optional<double> height = std::nullopt) {
        window = std::make_unique<SettingsWindow>(h.model, h.localizer, desktop, height);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(h);
    }
    // The tab is looked up at each call, so the helpers below search whichever pane is selected at
    // that moment. Select a tab before asking for its controls.
    SettingsPane& pane() { return window->pane(window->tab()); }
    // Several sections can use the same title, and nth counts the matches from 0:
    // control<SettingsField>("Model", 1) is the second "Model" field of the pane.
    template <class W> W* control(const std::string& title, std::size_t nth = 0) {
        return settingsControl<W>(pane(), title, nth);
    }
    QAbstractButton* button(const std::string& text) { return settingsButton(pane(), text); }
    // With submit false the text stays a pending edit that the window has yet to send. With true
    // it is sent at once, and settling lets the answer come back before the caller looks.
    void type(SettingsField* field, const QString& text, bool submit) {
        typeInto(*field, text, submit);
        settle(h);
    }
};

TEST_F(SettingsWindowTest, SizeFollowsTheTab) {
    open();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Settings \u2014 Fern Bright"));
    EXPECT_EQ(window->tab(), SettingsTab::general);
    EXPECT_EQ(window->size(), QSize(600, 580));
    window->tabBar().button(SettingsTab::agents)->click();
    EXPECT_EQ(window->size(), QSize(600, 640));
    // Going back to a shorter tab checks that the window shrinks again, from 640 to 580, and does
    // not only grow.
    window->tabBar().button(SettingsTab::host)->click();
    EXPECT_EQ(window->size(), QSize(600, 580));
    // The first window goes before the second is made. Assigning in open() alone would build the
    // new one while the old one still existed.
    window.reset();
    open(2100);
    window->select(SettingsTab::agents);
    EXPECT_EQ(window->size(), QSize(600, 2100));
}

TEST_F(SettingsWindowTest, TheAppMenuAndTheSidebarFooterOpenIt) {
    // Both routes share this counter, so 1 and then 2 show that each of them opens the settings
    // exactly once.
    int opened = 0;
    QMenuBar bar;
    AppMenus::Actions actions;
    actions.openSettings = [&] { ++opened; };
    AppMenus menus(bar, h.model, actions);
    auto items = menus.file.actions();
    auto settings = std::find_if(items.begin(), items.end(),
                                 [](QAction* action) { return action->text() == "Settings…"; });
    ASSERT_NE(settings, items.end());
    EXPECT_EQ((*settings)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    (*settings)->trigger();
    EXPECT_EQ(opened, 1);

    Sidebar sidebar(h.model, desktop, [&] { ++opened; });
    // The footer's button is found by its accessible name, the one a screen reader would use, and
    // not by its visible text.
    auto buttons = childrenOf<QAbstractButton>(*sidebar.footer());
    auto button = std::find_if(buttons.begin(), buttons.end(),
                               [](QAbstractButton* b) { return b->accessibleName() == "Settings"; });
    ASSERT_NE(button, buttons.end());
    (*button)->click();
    EXPECT_EQ(opened, 2);
}

TEST_F(SettingsWindowTest, GeneralSendsEachChange) {
    open();
    auto steppers = childrenOf<Stepper>(pane());
    ASSERT_EQ(steppers.size(), 4u);
    auto buttons = childrenOf<KitButton>(*steppers[0]);
    ASSERT_EQ(buttons.size(), 2u);
    // The second button of a stepper raises the value. One click on the first stepper brings the
    // limit of active tasks to 3, its top, and the button then turns itself off.
    buttons[1]->click();
    settle(h);
    EXPECT_EQ(h.model.settings().maxActive, 3);
    EXPECT_FALSE(buttons[1]->isEnabled()) << "3 is the most";
    auto* agent = control<ChoiceBox>("Agent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->currentText(), "Codex");
    // Qt emits activated when a person picks an item, not when code sets the index, so emitting it
    // here stands in for the pick. Entry 5 is the mock agent.
    agent->activated(5);
    settle(h);
    EXPECT_EQ(h.model.settings().defaultAgent, AgentKind::mock);
    // Reading the updates also takes them: two here, one for the stepper and one for the picker.
    // The later check therefore sees only what closing the window would add.
    EXPECT_EQ(h.updates().size(), 2u);
    window->close();
    settle(h);
    EXPECT_TRUE(h.updates().empty()) << "nothing pending";
}

TEST_F(SettingsWindowTest, TheWheelScrollsThePaneUntilAPickerIsFocused) {
    open(320);
    auto* agent = control<ChoiceBox>("Agent");
    ASSERT_TRUE(agent);
    // Whether the picker took the wheel step: one it leaves goes on to the scrolling pane beneath (the
    // toolkit hands an ignored wheel event from the pointer to the parents).
    const auto wheel = [&] {
        const QPointF at(agent->width() / 2.0, agent->height() / 2.0);
        // An angle delta of -120 is one notch of an ordinary wheel, turned down. The event lives
        // on the stack, so it has to go through sendEvent, which delivers it before returning; a
        // posted event would be owned and deleted by Qt.
        QWheelEvent event(at, agent->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(agent, &event);
        settle(h);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel()) << "left to the pane";
    EXPECT_EQ(agent->currentText(), "Codex");
    EXPECT_TRUE(h.updates().empty()) << "nothing was picked";
    // A picker that took focus from the wheel would swallow the next notch, so it must stay
    // unfocused here as well as unchanged.
    EXPECT_FALSE(agent->hasFocus()) << "nor focused by the wheel";

    // A widget reports focus only while its window is the active one, so activation is awaited
    // before the focus is set.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    agent->setFocus();
    ASSERT_TRUE(agent->hasFocus());
    EXPECT_TRUE(wheel());
    // Only a change away from Codex is checked, so the test does not depend on which agent comes
    // next in the list.
    EXPECT_NE(h.model.settings().defaultAgent, AgentKind::codex) << "a focused picker takes it";
}

TEST_F(SettingsWindowTest, AgentsFieldsSendOnReturnOrWhenTheTabGoes) {
    h.model.setMode(ViewMode::pro);
    // The sign-in command contains markup on purpose: a tooltip could take it for rich text, while
    // the copied command must keep every character.
    h.info.agents = {AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.1", {}, {}, "Not signed in",
                                       "claude <b>/login</b>")};
    ++h.version;
    h.await(h.model.poll());
    open();
    window->select(SettingsTab::agents);
    settle(h);
    // The second "Model" field of the pane is Claude's, as the check on Claude's configuration
    // below confirms.
    auto* model = control<SettingsField>("Model", 1);
    ASSERT_TRUE(model);
    type(model, "opus", false);
    EXPECT_TRUE(h.updates().empty()) << "typing sends nothing";
    QTest::keyClick(model, Qt::Key_Return);
    settle(h);
    EXPECT_EQ(h.model.settings().config(AgentKind::claude).model, "opus");

    auto* copy = button("Copy Sign-In Command");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->toolTip(), plainForRichGuess("claude <b>/login</b>")) << "outside text stays plain";
    copy->click();
    // The desktop records the raw command, so the treatment that keeps the tooltip plain does not
    // reach what is copied.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"copy claude <b>/login</b>"}));

    auto* arguments = control<SettingsField>("Extra arguments");
    // Three spaces stand between the words. The text is split into "--a" and "--b", with no empty
    // argument made from the extra spaces.
    type(arguments, "--a   --b", false);
    // Selecting another tab is the only trigger here: Return was not pressed, so the send comes
    // from leaving the pane.
    window->select(SettingsTab::projects);
    settle(h);
    EXPECT_EQ(h.model.settings().config(AgentKind::codex).extraArgs, (std::vector<std::string>{"--a", "--b"}))
        << "leaving the tab sends the pending edit";
}

TEST_F(SettingsWindowTest, QuittingFromItSendsTheTypedSettingBeforeTheEnd) {
    h.model.setMode(ViewMode::pro);
    open();
    window->select(SettingsTab::agents);
    settle(h);
    std::vector<std::string> sentAtTheEnd;
    int ends = 0;
    // The end callback copies the model's arguments at the moment it runs. Reading them after the
    // test had settled would also pass if the edit arrived too late.
    AppDelegate delegate(h.model, h.localizer, nullptr, [&] {
        ++ends;
        sentAtTheEnd = h.model.settings().config(AgentKind::codex).extraArgs;
    });
    // The delegate knows nothing of the window and reaches its edits through this hook. The lambda
    // refers to the fixture's window, which must still exist when quit is called.
    delegate.sendPendingEdits = [&] { window->sendPendingEdits(); };
    int opened = 0;
    QMenuBar bar;
    AppMenus menus(
        bar, h.model,
        {.openSettings = [&] { ++opened; }, .quit = [&] { delegate.quit(); }, .taskItems = nullptr});
    // The menu bar stands apart from the settings window, so its shortcuts have to be shared with
    // that window before keys pressed there can reach them.
    menus.shareKeys(*window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    auto* arguments = control<SettingsField>("Extra arguments");
    type(arguments, "--a --b", false);
    // The harmless shortcut comes first: it shows that keys pass from a focused text field to the
    // menus, and the next check shows that the typed edit is still unsent.
    QTest::keyClick(arguments, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 1) << "Ctrl+, answers in the settings window";
    EXPECT_TRUE(h.updates().empty()) << "typing sends nothing";
    // The quit may wait for the host's answer, so the test settles before it counts the ends.
    QTest::keyClick(arguments, Qt::Key_Q, Qt::ControlModifier);
    settle(h);
    EXPECT_EQ(ends, 1) << "Ctrl+Q answers in the settings window";
    EXPECT_EQ(sentAtTheEnd, (std::vector<std::string>{"--a", "--b"})) << "sent and answered before the end";
}

TEST_F(SettingsWindowTest, ItOpensInTheMiddleOfTheScreenAndStaysInside) {
    open();
    const auto area = window->screen()->availableGeometry();
    const auto offset = window->frameGeometry().center() - area.center();
    // Two pixels of slack allow for rounding, since the centre of a frame with an even width or
    // height falls between pixels.
    EXPECT_LE(offset.manhattanLength(), 2);
    window->hide();
    // The top left corner goes 50 pixels from the area's bottom right one, so most of the window
    // lies outside. The correction is expected on showing, which is why the window is hidden
    // first.
    window->move(area.right() - 50, area.bottom() - 50);
    window->show();
    settle(h);
    EXPECT_TRUE(area.contains(window->frameGeometry())) << "moved back inside as it shows again";
}

TEST_F(SettingsWindowTest, UsageSection) {
    open();
    window->select(SettingsTab::agents);
    settle(h);
    auto* budget = control<ChoiceBox>("Task budget on a subscription");
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->currentText(), "No budget");
    // The argument is a position in the list, not an amount: entry 3 stands for a budget of 5.
    budget->activated(3);
    settle(h);
    EXPECT_EQ(h.model.settings().defaultBudget, 5);
    auto boxes = childrenOf<Toggle>(pane());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->isChecked());
    boxes[0]->click();
    settle(h);
    EXPECT_FALSE(h.model.settings().fallback);
}

TEST_F(SettingsWindowTest, ProjectsSectionsAndRemoval) {
    Project notes = project(1, "notes");
    notes.path = "/srv/notes";
    // The order matters: "notes" comes first, so the first "Check command" field and the first
    // "Remove…" button found below belong to it.
    h.projects = {notes, project(2, "work")};
    ++h.version;
    h.await(h.model.poll());
    open();
    window->select(SettingsTab::projects);
    settle(h);
    auto* check = control<SettingsField>("Check command");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->placeholderText(), "e.g. make test");
    type(check, "make test", true);
    // This reads the harness's own project and not the model, so it shows that the edit reached
    // the host's side.
    EXPECT_EQ(h.projects[0].testCommand, "make test");

    auto* remove = dynamic_cast<KitButton*>(button("Remove…"));
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->isDestructive());
    remove->click();
    settle(h);
    // The question is a child of the window and does not block: the click returns with the box
    // still open, and the test can look at it and answer it.
    auto boxes = childrenOf<QMessageBox>(*window);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "Remove “notes” from Fern Bright?");
    boxes[0]->reject();
    settle(h);
    EXPECT_EQ(h.projects.size(), 2u) << "cancelled";
    button("Remove…")->click();
    settle(h);
    // The boxes are looked up again, because the rejected one must be gone by now. Finding exactly
    // one proves that it did not linger.
    boxes = childrenOf<QMessageBox>(*window);
    ASSERT_EQ(boxes.size(), 1u);
    // The button is chosen by its text, since the order of a message box's buttons depends on the
    // platform's style.
    for (auto* b : boxes[0]->buttons())
        if (b->text() == "Remove Project and Its Task History") b->click();
    settle(h);
    EXPECT_EQ(h.projects.size(), 1u);
    auto shown = childrenOf<SettingsField>(pane());
    // Hidden fields remain children of the pane, so only those that would show with it are
    // counted. The two left are the fields of "work".
    std::erase_if(shown, [&](SettingsField* field) { return !field->isVisibleTo(&pane()); });
    EXPECT_EQ(shown.size(), 2u) << "one section left";
}

TEST_F(SettingsWindowTest, RemovalQuestionsReadAsSentencesInTheAppsAppearance) {
    open();
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::dark);
    // Starts empty so that no answer differs from a refusal: the final comparison with false fails
    // if the callback never ran.
    std::optional<bool> answer;
    // The second text, the explanation, is empty, which leaves the shortest question and so the
    // one most likely to make a narrow box.
    auto* box = askRemoval(window.get(), {"Remove “Pixel”?", "", "Remove", "Cancel"},
                           [&](bool remove) { answer = remove; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    settle(h);
    EXPECT_GE(box->width(), 420) << "a short question is not squeezed to its buttons";
    EXPECT_EQ(box->palette().color(QPalette::Window), theme.color(Palette::page));
    for (auto* label : childrenOf<QLabel>(*box))
        EXPECT_EQ(label->palette().color(QPalette::WindowText), theme.primaryText())
            << label->text().toStdString();
    for (auto* button : box->buttons()) {
        // Only the button that removes has to carry the warning colour; the others are not
        // checked.
        if (button->text() == "Remove") {
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), theme.color(Palette::bad));
        }
    }
    box->reject();
    settle(h);
    EXPECT_EQ(answer, false);
    // The theme is shared across tests, so the dark appearance must not stay behind.
    theme.setAppearance(Appearance::system);
}

TEST_F(SettingsWindowTest, HostFieldsAndDetails) {
    h.info.hostID = "0123456789abcdef";
    h.info.dataDirectory = "/srv/data";
    ++h.version;
    h.await(h.model.poll());
    open();
    window->select(SettingsTab::host);
    settle(h);
    EXPECT_TRUE(button("Turn Off Background Service"));
    auto* prefix = control<SettingsField>("Branch prefix");
    ASSERT_TRUE(prefix);
    // A prefix that starts with a hyphen is submitted and refused, and the field then returns to
    // "fern/" instead of keeping text that was never stored.
    type(prefix, "-bad/", true);
    EXPECT_EQ(prefix->text(), "fern/") << "the engine's value comes back";
    // The data directory is itself a button with the path as its text, and clicking it asks the
    // desktop to show that folder.
    button("/srv/data")->click();
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show /srv/data"}));
    auto* folder = control<SettingsField>("Folder");
    // Left unsent on purpose, so that closing the window is what sends it.
    type(folder, "/srv/trees", false);
    window->close();
    settle(h);
    EXPECT_EQ(h.model.settings().worktreeRoot, "/srv/trees") << "closing the window sends it";
}

TEST_F(SettingsWindowTest, TheHostPanesControlsWaitForAServiceThatDoesNotAnswer) {
    const QString cannotNow = "Not available while the background service is not answering.";
    // The window opens while the service still answers, so the controls found below are live ones
    // that must change in place.
    open();
    window->select(SettingsTab::host);
    settle(h);
    auto* prefix = control<SettingsField>("Branch prefix");
    auto* folder = control<SettingsField>("Folder");
    auto* choose = button("Choose…");
    ASSERT_TRUE(prefix && folder && choose);
    // Typed before the window learnt that the service stopped answering, not yet sent.
    type(prefix, "early/", false);
    // Taking away the answer silences the host, and cutOff then brings the model to the state in
    // which it knows. Both steps are needed before the pane can react.
    h.host->answer = nullptr;
    h.cutOff(h.localizer);
    settle(h);
    ASSERT_TRUE(h.model.cutOff());
    for (QWidget* control :
         {static_cast<QWidget*>(prefix), static_cast<QWidget*>(folder), static_cast<QWidget*>(choose)}) {
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
        EXPECT_EQ(control->toolTip(), cannotNow) << control->metaObject()->className();
    }
    EXPECT_EQ(prefix->text(), "fern/") << "what was not sent is dropped: it could act only once it wakes";
    EXPECT_TRUE(button("Turn Off Background Service")->isEnabled()) << "it needs no answer";
    // A second attempt, this time with Return, on the field that is now off: the text must not
    // change.
    type(prefix, "late/", true);
    EXPECT_EQ(prefix->text(), "fern/");

    // It answers again: the pane is live, and nothing typed while it was silent is sent.
    h.host->answer = [this](const Request& request) { return h.answer(request); };
    // The restored answer alone changes nothing in the window; this poll is how the model learns
    // that the service is back.
    h.await(h.model.poll());
    settle(h);
    EXPECT_TRUE(prefix->isEnabled());
    EXPECT_TRUE(prefix->toolTip().isEmpty());
    // Closing sends whatever is pending, so it is the last chance for "early/" or "late/" to slip
    // out. No update and an unchanged prefix show that neither was kept.
    window->close();
    settle(h);
    EXPECT_TRUE(h.updates().empty());
    EXPECT_EQ(h.model.settings().branchPrefix, "fern/");
}

TEST_F(SettingsWindowTest, EveryPanesControlsThatSendWaitForTheServiceAndTheOthersStayLive) {
    const QString cannotNow = "Not available while the background service is not answering.";
    h.projects = {project(1, "notes")};
    ++h.version;
    h.await(h.model.poll());
    h.model.setMode(ViewMode::pro);
    open();
    // The cut-off comes while the general tab is open, so the loop covers both a pane that was on
    // screen and panes selected only afterwards.
    h.host->answer = nullptr;
    h.cutOff(h.localizer);
    settle(h);
    // What acts only on this app or this computer.
    const std::vector<QString> local{"Turn Off Background Service", "Copy Sign-In Command"};
    for (auto tab : {SettingsTab::general, SettingsTab::agents, SettingsTab::projects, SettingsTab::phone,
                     SettingsTab::host}) {
        window->select(tab);
        settle(h);
        // Counts the controls that wait on this tab, so that a pane where none was found cannot
        // pass unnoticed.
        int held = 0;
        std::vector<QWidget*> controls;
        for (auto* w : childrenOf<QAbstractButton>(pane()))
            controls.push_back(w);
        for (auto* w : childrenOf<QLineEdit>(pane()))
            controls.push_back(w);
        for (auto* w : childrenOf<QComboBox>(pane()))
            controls.push_back(w);
        for (auto* control : controls) {
            if (!control->isVisibleTo(&pane())) continue;
            // The app's own view mode, appearance and language.
            bool own = false;
            // The walk goes up through all the ancestors and keeps a match once found, because the
            // buttons inside these composite controls may sit several levels down.
            for (auto* parent = control->parentWidget(); parent; parent = parent->parentWidget())
                own = own || dynamic_cast<ModePicker*>(parent) || dynamic_cast<Segments*>(parent) ||
                      dynamic_cast<LanguageSwitch*>(parent);
            auto* button = dynamic_cast<QAbstractButton*>(control);
            // A control stays live in three cases: it belongs to the app's own choices, it is a
            // link, or its text is in the list above. Anything else that is visible must be off.
            const bool isLocal =
                own || dynamic_cast<LinkButton*>(control) ||
                (button && std::find(local.begin(), local.end(), button->text()) != local.end());
            const std::string name = std::to_string(int(tab)) + " " + control->metaObject()->className() +
                                     (button ? " " + button->text().toStdString() : "");
            if (isLocal) {
                EXPECT_TRUE(control->isEnabled()) << name;
                continue;
            }
            ++held;
            EXPECT_FALSE(control->isEnabled()) << name;
            // A stepper's buttons show its tip.
            QWidget* tipped = control;
            // Climbs from the control to the nearest widget with a tip and stops just below the
            // pane, so a tip on the pane itself would not count.
            while (tipped->toolTip().isEmpty() && tipped->parentWidget() != &pane())
                tipped = tipped->parentWidget();
            EXPECT_EQ(tipped->toolTip(), cannotNow) << name;
        }
        EXPECT_GT(held, 0) << int(tab);
    }
    window->close();
    settle(h);
    // The window is closed first because closing would send pending edits.
    EXPECT_TRUE(h.fresh().empty()) << "nothing waits for the service to wake";
}

TEST_F(SettingsWindowTest, EmptyFieldsThatWaitForTheServiceLookGreyedAsFilledOnesDo) {
    h.projects = {project(1, "notes")};
    ++h.version;
    h.await(h.model.poll());
    h.model.setMode(ViewMode::pro);
    open();
    // Each pane's empty fields that send to the service, as they look while it answers.
    struct Shown {
        SettingsTab tab;
        // A QPointer turns null if its field is deleted. The check in the second loop then fails
        // cleanly, where a plain pointer would dangle.
        QPointer<QLineEdit> field;
        QImage live;
    };
    std::vector<Shown> fields;
    for (auto tab : {SettingsTab::general, SettingsTab::agents, SettingsTab::projects, SettingsTab::host}) {
        window->select(tab);
        settle(h);
        for (auto* field : childrenOf<QLineEdit>(pane())) {
            // A caret would tell them apart by itself.
            field->clearFocus();
            // Only empty fields that are visible and enabled are pictured, since the later
            // comparison needs a live look to differ from.
            if (field->isVisibleTo(&pane()) && field->text().isEmpty() && field->isEnabled())
                fields.push_back({tab, field, field->grab().toImage()});
        }
    }
    // Among them the agent's path, the cloud models and the project's check and setup commands.
    ASSERT_GE(fields.size(), 4u);

    h.host->answer = nullptr;
    h.cutOff(h.localizer);
    settle(h);
    int held = 0;
    for (const auto& shown : fields) {
        window->select(shown.tab);
        settle(h);
        ASSERT_TRUE(shown.field);
        const std::string name =
            std::to_string(int(shown.tab)) + " " + shown.field->placeholderText().toStdString();
        // A field that is still enabled is skipped here but not forgiven: the count after the loop
        // then falls short of the number collected.
        if (shown.field->isEnabled()) continue;
        ++held;
        EXPECT_TRUE(shown.field->text().isEmpty()) << name;
        // The two pictures are of the same field with the same empty text, so a difference has to
        // come from how it is drawn when off.
        EXPECT_NE(shown.field->grab().toImage(), shown.live)
            << name << ": looks live while typing does nothing";
    }
    EXPECT_EQ(held, int(fields.size())) << "every field that sends waits for the service";
}

TEST_F(SettingsWindowTest, TurningOffWhileATaskRunsAsksFirst) {
    // One running task is enough to bring up the question, and its number appears in the text
    // checked below.
    h.tasks = {task(1, TaskState::running)};
    ++h.version;
    h.await(h.model.poll());
    open();
    window->select(SettingsTab::host);
    settle(h);
    button("Turn Off Background Service")->click();
    settle(h);
    auto boxes = childrenOf<QMessageBox>(*window);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "Stop 1 running task and turn off the background service?");
    // The count runs over the whole test: 0 while the question is open, 0 after cancelling and 1
    // after agreeing, so one unregistration is all that happens.
    EXPECT_EQ(h.services.count("unregister"), 0) << "nothing stops before the answer";
    boxes[0]->reject();
    settle(h);
    EXPECT_EQ(h.services.count("unregister"), 0) << "cancelled";
    // Cancelling must also leave the model connected, not only the service registered.
    EXPECT_TRUE(h.model.api());
    button("Turn Off Background Service")->click();
    settle(h);
    boxes = childrenOf<QMessageBox>(*window);
    ASSERT_EQ(boxes.size(), 1u);
    for (auto* b : boxes[0]->buttons())
        if (b->text() == "Stop and Turn Off") b->click();
    settle(h);
    EXPECT_EQ(h.services.count("unregister"), 1);
    EXPECT_EQ(h.model.link(), Link{Link::needsService{false}});
}

TEST_F(SettingsWindowTest, ATypedFieldKeepsItsTextThroughRedrawsOfTheModelAndTheLanguage) {
    h.model.setMode(ViewMode::pro);
    open();
    window->select(SettingsTab::agents);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle(h);
    auto* arguments = control<SettingsField>("Extra arguments");
    ASSERT_TRUE(arguments);
    // The draft holds "--a --b"; the field keeps the spaces as typed.
    type(arguments, "--a   --b", false);
    EXPECT_EQ(arguments->text(), "--a   --b");
    // Looks for a visible label with exactly this text. It is false before the new host is polled
    // and true after, which proves that the pane was redrawn in between.
    const auto shows = [&](const QString& text) {
        for (auto* label : childrenOf<QLabel>(pane()))
            if (label->isVisibleTo(&pane()) && label->text() == text) return true;
        return false;
    };
    EXPECT_FALSE(shows("/usr/bin/codex"));

    // Codex gets a path while its arguments are half typed, so the redraw touches the very section
    // being edited.
    h.info.agents = {AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "1.0", {}, {}, {}, {})};
    ++h.version;
    h.await(h.model.poll());
    settle(h);
    EXPECT_TRUE(shows("/usr/bin/codex")) << "the pane drew the new host";
    EXPECT_EQ(arguments->text(), "--a   --b") << "a redraw for the new host leaves the typing alone";

    // The event goes to the window directly and the language itself stays the same, so only the
    // redraw is tested.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(window.get(), &change);
    settle(h);
    EXPECT_EQ(arguments->text(), "--a   --b") << "and so does one for the language";
    EXPECT_TRUE(h.updates().empty()) << "nothing sent while typing";
    // Closing sends the draft in its split form, two arguments, although the field still showed
    // three spaces.
    window->close();
    settle(h);
    EXPECT_EQ(h.model.settings().config(AgentKind::codex).extraArgs,
              (std::vector<std::string>{"--a", "--b"}));
}

} // namespace
} // namespace fb::testing_app
