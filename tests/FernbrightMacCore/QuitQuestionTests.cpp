// What quitting asks while tasks run, and where each answer leads.
#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/MenuBarPanelView.hpp"
#include "FernbrightMac/Core/QuitQuestion.hpp"

namespace fb::testing_app {
namespace {

// The two tables cover the two halves of the question: alert() gives the text and the buttons, and
// step() turns the pressed button into what happens next. The silent rows show that a signal
// suppresses the alert even with tasks running: {false, 3, true} has neither a message nor
// buttons.
TEST(QuitQuestion, AsksOnlyWhileTasksRunAndNeverOnASignal) {
    AppHarness h;
    struct Case {
        bool embedded;
        std::int64_t running;
        bool silent;
        std::optional<std::string> message;
        std::size_t buttons;
    };
    const Case cases[] = {
        {false, 0, false, std::nullopt, 0},
        {false, 1, false, "1 task will keep running", 3},
        {false, 3, false, "3 tasks will keep running", 3},
        {false, 3, true, std::nullopt, 0},
        {true, 0, false, std::nullopt, 0},
        {true, 1, false, "Stop 1 running task and quit?", 2},
        {true, 2, false, "Stop 2 running tasks and quit?", 2},
        {true, 2, true, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        QuitQuestion question{c.embedded, c.running, c.silent};
        auto alert = question.alert(h.localizer);
        // A missing alert becomes nullopt, so one comparison checks both whether it asks and what
        // it says.
        EXPECT_EQ(alert ? std::optional(alert->message) : std::nullopt, c.message) << c.embedded << c.running;
        EXPECT_EQ(alert ? alert->buttons.size() : 0u, c.buttons);
    }

    // A button is given by its place in the alert's list, counted from 0, and nullopt means that
    // no button was pressed. The same place can lead elsewhere: 1 stays when the engine is
    // embedded, but stops all tasks and quits when a service runs them.
    struct Answer {
        bool embedded;
        std::optional<int> button;
        QuitStep step;
    };
    const Answer answers[] = {
        {true, std::nullopt, QuitStep::shutDownThenQuit},
        {true, 0, QuitStep::shutDownThenQuit},
        {true, 1, QuitStep::stay},
        {false, std::nullopt, QuitStep::quitNow},
        {false, 0, QuitStep::quitNow},
        {false, 1, QuitStep::stopAllThenQuit},
        {false, 2, QuitStep::stay},
    };
    for (const auto& a : answers) {
        QuitQuestion question{a.embedded, 1, false};
        EXPECT_EQ(question.step(a.button), a.step) << a.embedded << a.button.value_or(-1);
    }

    h.languageStore.setString("language", "ja");
    Localizer japanese(h.languageStore, Catalog::shared());
    japanese.setLanguage(AppLanguage::japanese);
    auto alert = QuitQuestion{false, 3, false}.alert(japanese);
    ASSERT_TRUE(alert);
    // The count must have replaced the placeholder in the translated sentence too, wherever the
    // translation puts it.
    EXPECT_EQ(alert->message.find("%@"), std::string::npos);
    EXPECT_NE(alert->message.find('3'), std::string::npos);
}

TEST(QuitQuestion, AsksWhatIsTrueOfTheServiceInUse) {
    AppHarness h;
    h.listening = true;
    h.services.current = ServiceStatus::notFound;
    h.host->pid = 4242;
    const SyncReply state = reply({task(1, TaskState::running)}, true);
    answerWith(h, state);
    auto& model = h.make();
    h.await(model.connect());
    h.await(model.poll());
    auto question = QuitQuestion::of(model, false);
    auto alert = question.alert(h.localizer);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "1 task will keep running");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Quit", "Stop All and Quit", "Cancel"}));
    EXPECT_TRUE(menuBarPanel(model).stopAll) << "the tray panel offers what the question offers";
    EXPECT_EQ(menuBarPanel(model).quit, Loc("Quit (agents keep running)"));

    // Silent: the task may still run, but a stop cannot be sent.
    h.host->answer = nullptr;
    // The socket still listens, so the model calls itself cut off only after these three failed
    // polls.
    for (int i = 0; i < 3; ++i)
        h.await(model.poll());
    ASSERT_TRUE(model.cutOff());
    question = QuitQuestion::of(model, false);
    alert = question.alert(h.localizer);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Quit", "Cancel"}));
    // With Stop All gone, place 1 is Cancel. The step has to follow the buttons shown now: with
    // all three of them, 1 would mean stopAllThenQuit.
    EXPECT_EQ(question.step(1), QuitStep::stay);
    EXPECT_FALSE(menuBarPanel(model).stopAll);

    // Turned off: the mirror still holds the running task, but nothing goes on after the app.
    answerWith(h, state);
    h.await(model.poll());
    // The hook closes the socket as the service stops, so the model finds nothing there to connect
    // to and the link becomes needsService.
    h.services.stopped = [&h] { h.listening = false; };
    h.await(model.disableService());
    ASSERT_EQ(model.link(), Link{Link::needsService{false}});
    // The count is still 1, so the question is left out because of the link and not because the
    // mirror is empty.
    ASSERT_EQ(model.runningCount(), 1);
    question = QuitQuestion::of(model, false);
    EXPECT_FALSE(question.alert(h.localizer));
    EXPECT_EQ(question.step(std::nullopt), QuitStep::quitNow);
    EXPECT_FALSE(menuBarPanel(model).stopAll);
    EXPECT_EQ(menuBarPanel(model).quit, Loc("Quit Fern Bright"));
}

} // namespace
} // namespace fb::testing_app
