// After an answer the app moves the selection on; the card it brings on screen waits for the user's eyes
// before its keys answer, while a card the user chose answers at once.
#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/CardKeyArming.hpp"

namespace fb::testing_app {
namespace {

TEST(CardKeyArming, AMovedOnCardActsOnlyOnceSeenForASecondAndNotAsARepeatOfTheAnswer) {
    const Date answered{100};
    struct Case {
        const char* name;
        std::optional<Date> answered;
        std::optional<Date> shown;
        double at;
        bool armed;
    };
    const Case cases[] = {
        {"the user's own selection, not yet drawn", std::nullopt, std::nullopt, 100, true},
        {"the user's own selection", std::nullopt, Date{100}, 100, true},
        {"moved on, not on screen yet", answered, std::nullopt, 110, false},
        {"moved on, on screen half a second", answered, Date{100.3}, 100.8, false},
        {"moved on, the key pressed again two seconds after the answer", answered, Date{100.3}, 102, false},
        {"moved on, seen long enough but slow to show", answered, Date{102.5}, 103.4, false},
        {"moved on, three seconds after the answer and seen for one", answered, Date{100.3}, 103, true},
        {"moved on, shown late and seen for one", answered, Date{102.5}, 103.5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cardKeysArmed(c.answered, c.shown, Date{c.at}), c.armed) << c.name;
}

TEST(CardKeyArming, TheModelTellsWhichSelectionItMovedOnToAndForgetsItWhenTheUserSelects) {
    AppHarness h;
    auto asking = [](int n) {
        auto t = task(n, TaskState::waitingApproval, n);
        t.approval = Approval{};
        t.approval->id = id(100 + n);
        t.approval->createdAt = Date{double(n)};
        return t;
    };
    SyncReply state = reply({task(1, TaskState::reviewReady, 0), asking(2), asking(3)}, true);
    h.host->answer = [&](const Request& r) {
        if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(state);
        return receiptResponse(true);
    };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    model.didPickInitial.set(true);
    h.await(model.poll());
    model.select(id(1));
    EXPECT_FALSE(model.movedOn()) << "the user's own selection";

    const Date acceptedAt = h.now;
    model.accept(model.tasks->at(id(1)));
    h.now = h.now.adding(0.4);
    h.settle();
    ASSERT_TRUE(model.movedOn());
    EXPECT_EQ(model.movedOn()->task, id(2));
    EXPECT_EQ(model.movedOn()->answered, acceptedAt) << "timed from the answer, not from its receipt";

    const Date approvedAt = h.now;
    model.decide(model.tasks->at(id(2)), true);
    h.settle();
    ASSERT_TRUE(model.movedOn());
    EXPECT_EQ(model.movedOn()->task, id(3)) << "after an answer, the next request";
    EXPECT_EQ(model.movedOn()->answered, approvedAt);

    model.select(id(2));
    EXPECT_FALSE(model.movedOn()) << "the user chose";
    model.decide(model.tasks->at(id(3)), false);
    h.settle();
    EXPECT_EQ(model.selection(), id(2));
    EXPECT_FALSE(model.movedOn()) << "moving on to the task the user has on screen moves nothing";
}

} // namespace
} // namespace fb::testing_app
