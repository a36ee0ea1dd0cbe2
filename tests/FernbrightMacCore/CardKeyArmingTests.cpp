// A card's keys wait for the user's eyes: a second on screen, and after an answer that moved the selection
// on, three seconds from it; a card the user looked at answers at once.
#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/CardKeyArming.hpp"

namespace fb::testing_app {
namespace {

TEST(CardKeyArming, ACardActsOnceSeenForASecondOrLookedAtAndAMovedOnOneNotAsARepeatOfTheAnswer) {
    const Date answered{100};
    struct Case {
        const char* name;
        // When the answer was given that moved the selection on; no value if the selection did not
        // come about that way.
        std::optional<Date> answered;
        // When the card appeared on screen. Without a value the keys stay off, even for a card
        // marked as seen.
        std::optional<Date> shown;
        bool seen;
        double at;
        bool armed;
    };
    // A drawn card that was looked at is armed at once. Otherwise it needs one second on screen
    // and, after an answer at 100, also three seconds from that answer. Shown at 102.5, it is
    // still off at 103.4, where 3.4 seconds have passed since the answer but only 0.9 on screen,
    // and armed at 103.5.
    const Case cases[] = {
        {"looked at, not yet drawn", std::nullopt, std::nullopt, true, 100, false},
        {"came with the task the user chose", std::nullopt, Date{100}, true, 100, true},
        {"came on the task on screen, a tenth of a second ago", std::nullopt, Date{100}, false, 100.1, false},
        {"came on the task on screen, half a second ago", std::nullopt, Date{100}, false, 100.5, false},
        {"came on the task on screen, a second ago", std::nullopt, Date{100}, false, 101, true},
        {"moved on, not on screen yet", answered, std::nullopt, false, 110, false},
        {"moved on, on screen half a second", answered, Date{100.3}, false, 100.8, false},
        {"moved on, the key pressed again two seconds after the answer", answered, Date{100.3}, false, 102,
         false},
        {"moved on, seen long enough but slow to show", answered, Date{102.5}, false, 103.4, false},
        {"moved on, three seconds after the answer and seen for one", answered, Date{100.3}, false, 103,
         true},
        {"moved on, shown late and seen for one", answered, Date{102.5}, false, 103.5, true},
        {"moved on, then clicked", answered, Date{100.3}, true, 100.5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cardKeysArmed(c.answered, CardSight{c.shown, c.seen}, Date{c.at}), c.armed) << c.name;
}

TEST(CardKeyArming, TheModelTellsWhichSelectionItMovedOnToAndForgetsItWhenTheUserSelects) {
    AppHarness h;
    // Builds a waiting task whose request has the id 100 + n and the creation time n, so the
    // request of task 2 is older than that of task 3.
    auto asking = [](int n) {
        auto t = task(n, TaskState::waitingApproval, n);
        t.approval = Approval{};
        t.approval->id = id(100 + n);
        t.approval->createdAt = Date{double(n)};
        return t;
    };
    SyncReply state = reply({task(1, TaskState::reviewReady, 0), asking(2), asking(3)}, true);
    answerWith(h, state);
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    // Set before the first poll so that the sync does not pick a task by itself and the selection
    // starts with the test's own select().
    model.didPickInitial.set(true);
    h.await(model.poll());
    model.select(id(1));
    EXPECT_FALSE(model.movedOn()) << "the user's own selection";

    const Date acceptedAt = h.now;
    model.accept(model.tasks->at(id(1)));
    // The clock moves on between the answer and its handling in settle(), so the time of the
    // answer and that of its receipt differ by 0.4 seconds and the check below can tell them
    // apart.
    h.now = h.now.adding(0.4);
    h.settle();
    ASSERT_TRUE(model.movedOn());
    EXPECT_EQ(model.movedOn()->task, id(2));
    EXPECT_EQ(model.movedOn()->answered, acceptedAt) << "timed from the answer, not from its receipt";

    // The second step starts from the selection the model made itself. An approval moves it on
    // just as accepting did, with a new time.
    const Date approvedAt = h.now;
    model.decide(model.tasks->at(id(2)), true);
    h.settle();
    ASSERT_TRUE(model.movedOn());
    EXPECT_EQ(model.movedOn()->task, id(3)) << "after an answer, the next request";
    EXPECT_EQ(model.movedOn()->answered, approvedAt);

    model.select(id(2));
    EXPECT_FALSE(model.movedOn()) << "the user chose";
    // Task 3 is answered while task 2 is selected. The one request left belongs to task 2, so the
    // selection stays and no move is recorded that would delay its keys.
    model.decide(model.tasks->at(id(3)), false);
    h.settle();
    EXPECT_EQ(model.selection(), id(2));
    EXPECT_FALSE(model.movedOn()) << "moving on to the task the user has on screen moves nothing";
}

TEST(CardKeyArming, TheModelTellsWhoChoseTheSelectionAndCountsTheUsersLooksAtIt) {
    AppHarness h;
    SyncReply state = reply({task(1, TaskState::reviewReady, 0), task(2, TaskState::reviewReady, 1),
                             task(3, TaskState::running, 2)},
                            true);
    answerWith(h, state);
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    // Here the initial pick is left to the first sync, which gives a selection that the user did
    // not choose and that counts as no look.
    h.await(model.poll());
    ASSERT_TRUE(model.selection()) << "the first sync picks a task";
    EXPECT_FALSE(model.userChose()) << "the app's pick";
    EXPECT_EQ(model.looks(), 0u);

    // select() stands for the user's choice: it marks the selection as chosen and adds a look,
    // even when the row was selected already.
    model.select(id(3));
    EXPECT_TRUE(model.userChose());
    EXPECT_EQ(model.looks(), 1u);
    model.select(id(3));
    EXPECT_EQ(model.looks(), 2u) << "the selected row clicked again";

    model.accept(model.tasks->at(id(3)));
    h.settle();
    ASSERT_TRUE(model.movedOn());
    EXPECT_FALSE(model.userChose()) << "moved on by the app";
    const auto moved = model.selection();
    // bringUp() is the app's way to select. On the same row it adds no look, whereas select() on
    // that row makes it the user's, clears the move and raises the count from 2 to 3.
    model.bringUp(moved);
    EXPECT_EQ(model.looks(), 2u) << "the app's own pick again is no look";
    model.select(moved);
    EXPECT_TRUE(model.userChose()) << "the user clicked the row the app moved on to";
    EXPECT_FALSE(model.movedOn());
    EXPECT_EQ(model.looks(), 3u);
}

} // namespace
} // namespace fb::testing_app
