/*
 * Checks the JSON form of commands and the operations they carry. An operation is an object with
 * one known key, its name, whose value holds the arguments by name or under "_0". One table pairs
 * each operation's text with its value and with whether a phone may send it; other tests cover
 * tolerated and refused input, equality, and the digest text. Encoding writes keys in sorted
 * order, so expected texts must list them that way.
 */
#include "FBCore/WireCommands.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace fb {
namespace {

using Op = CommandOp;

const UUID a = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
const UUID b = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// These are the JSON strings of a and b, quotes included, ready to be spliced into expected texts.
// They are in upper case because that is how UUIDs are written out.
const std::string A = "\"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D\"";
const std::string B = "\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\"";

Project project() {
    // The half second shows up in the digest test as the 500 at the end of the millisecond value,
    // so changing this date means changing that number.
    auto p = Project::make(a, "site", "/home/kai/site", "make test", "", Date{700000000.5});
    p.version = 12;
    return p;
}

NewTask newTask() {
    // The budget of 0.1 has no exact binary form, which the digest test relies on to check how
    // doubles are printed.
    return NewTask{a, "", "Fix the build", AgentKind::codex, "", std::nullopt, {b}, "main", 0.1};
}

// One row: the exact JSON text, the operation it stands for, and whether allowedFromPhone must
// accept it.
struct Case {
    std::string text;
    Op op;
    bool fromPhone;
};

// Builds the table of operations, with keys in the sorted order that encoding produces. flag has
// two rows, one with its optional arguments absent and one with them set, including false, which
// must still be written.
std::vector<Case> everyOperation() {
    // Wraps a value as the unnamed argument "_0". The inner text comes from toJsonText itself, so
    // rows using it pin down the wrapper and not the fields of the project, task, settings or
    // group inside.
    auto payload = [](const auto& value) { return R"({"_0":)" + toJsonText(value, DateChannel::wire) + "}"; };
    return {
        {R"({"addProject":{"path":"~/site"}})", Op{Op::addProject{"~/site"}}, false},
        {R"({"updateProject":)" + payload(project()) + "}", Op{Op::updateProject{project()}}, false},
        {R"({"removeProject":{"_0":)" + A + "}}", Op{Op::removeProject{a}}, false},
        {R"({"createTask":)" + payload(newTask()) + "}", Op{Op::createTask{newTask()}}, true},
        {R"({"sendMessage":{"task":)" + A + R"(,"text":"Go on"}})", Op{Op::sendMessage{a, "Go on"}}, true},
        {R"({"decide":{"allow":true,"approval":)" + B + R"(,"task":)" + A + "}}", Op{Op::decide{a, b, true}},
         true},
        {R"({"stop":{"task":)" + A + "}}", Op{Op::stop{a}}, true},
        {R"({"resume":{"task":)" + A + "}}", Op{Op::resume{a}}, true},
        {R"({"retry":{"task":)" + A + "}}", Op{Op::retry{a}}, true},
        {R"({"switchBack":{"task":)" + A + "}}", Op{Op::switchBack{a}}, true},
        {R"({"verify":{"task":)" + A + "}}", Op{Op::verify{a}}, true},
        {R"({"accept":{"task":)" + A + "}}", Op{Op::accept{a}}, true},
        {R"({"rename":{"task":)" + A + R"(,"title":"Näme"}})", Op{Op::rename{a, "Näme"}}, true},
        {R"({"flag":{"task":)" + A + "}}", Op{Op::flag{a, std::nullopt, std::nullopt, std::nullopt}}, true},
        {R"({"flag":{"archived":false,"pinned":true,"task":)" + A + R"(,"unread":false}})",
         Op{Op::flag{a, true, false, false}}, true},
        {R"({"delete":{"deleteBranch":false,"removeWorktree":true,"task":)" + A + "}}",
         Op{Op::deleteTask{a, true, false}}, false},
        {R"({"integrate":{"project":)" + A + R"(,"tasks":[)" + B + "," + A + R"(],"title":""}})",
         Op{Op::integrate{a, {b, a}, ""}}, false},
        {R"({"updateSettings":)" + payload(HostSettings{}) + "}", Op{Op::updateSettings{HostSettings{}}},
         false},
        {R"({"setQueuePaused":{"_0":true}})", Op{Op::setQueuePaused{true}}, true},
        {R"({"stopAll":{}})", Op{Op::stopAll{}}, true},
        {R"({"refreshAgents":{}})", Op{Op::refreshAgents{}}, true},
        {R"({"setRemoteAccess":{"_0":true}})", Op{Op::setRemoteAccess{true}}, false},
        {R"({"setRemoteRelay":{"_0":false}})", Op{Op::setRemoteRelay{false}}, false},
        {R"({"beginPairing":{}})", Op{Op::beginPairing{}}, false},
        {R"({"cancelPairing":{}})", Op{Op::cancelPairing{}}, false},
        {R"({"answerPairing":{"allow":true,"code":"123456","device":"dev-1"}})",
         Op{Op::answerPairing{"dev-1", "123456", true}}, false},
        {R"({"removeDevice":{"_0":"dev-1"}})", Op{Op::removeDevice{"dev-1"}}, false},
        {R"({"createGroup":)" + payload(NewGroup{}) + "}", Op{Op::createGroup{NewGroup{}}}, false},
        {R"({"groupDecide":{"feedback":"Split it","group":)" + A + R"(,"pass":false,"redo":true}})",
         Op{Op::groupDecide{a, false, "Split it", true}}, false},
        {R"({"groupStop":{"group":)" + A + "}}", Op{Op::groupStop{a}}, false},
        {R"({"groupResume":{"group":)" + A + "}}", Op{Op::groupResume{a}}, false},
        {R"({"groupReport":{"group":)" + A + "}}", Op{Op::groupReport{a}}, false},
        {R"({"groupFlag":{"group":)" + A + R"(,"unread":true}})", Op{Op::groupFlag{a, true}}, false},
        {R"({"groupDelete":{"group":)" + A + R"(,"removeWorktrees":false}})", Op{Op::groupDelete{a, false}},
         false},
    };
}

TEST(WireCommands, EveryOperationRoundTrips) {
    auto cases = everyOperation();
    std::set<std::size_t> seen, phone;
    for (const auto& c : cases) {
        test::expectRoundTrip(c.text, c.op);
        EXPECT_EQ(c.op.allowedFromPhone(), c.fromPhone) << c.text;
        seen.insert(c.op.value.index());
        if (c.fromPhone) phone.insert(c.op.value.index());
    }
    // The sets hold positions in the variant, so the two flag rows count once: 34 rows give 33
    // operations, 14 of them open to a phone. A new row for a new operation, or a changed
    // permission, has to be matched here.
    EXPECT_EQ(seen.size(), 33u);
    EXPECT_EQ(phone.size(), 14u);
}

// Unknown keys are ignored and a null optional reads as absent, but exactly one known operation
// key must remain. "Stop" in capitals is unknown, so it leaves none and fails with the same reason
// as an empty object, as do two known keys together. Even an operation without arguments needs an
// object as its value. Failures name the dotted path to the bad member, such as
// createTask._0.dependsOn.
TEST(WireCommands, LenientAndStrictReading) {
    struct Read {
        std::string text;
        std::optional<Op> op; // nothing: the read fails
        std::string path;
        std::string reason;
    } cases[] = {
        {R"({"stopAll":{"x":1},"nothing":{}})", Op{Op::stopAll{}}, "", ""},
        {R"({"flag":{"task":)" + A + R"(,"pinned":null}})",
         Op{Op::flag{a, std::nullopt, std::nullopt, std::nullopt}}, "", ""},
        {R"({"rename":{"task":)" + A + R"(,"title":"t","extra":true}})", Op{Op::rename{a, "t"}}, "", ""},
        {R"({"stopAll":null})", std::nullopt, "stopAll", ""},
        {R"({"stopAll":true})", std::nullopt, "stopAll", ""},
        {R"({"setQueuePaused":true})", std::nullopt, "setQueuePaused", ""},
        {R"({"setQueuePaused":{}})", std::nullopt, "setQueuePaused._0", "missing"},
        {"{}", std::nullopt, "", std::string(invalidKeyCount)},
        {R"({"Stop":{"task":)" + A + "}}", std::nullopt, "", std::string(invalidKeyCount)},
        {R"({"stop":{"task":)" + A + R"(},"resume":{"task":)" + A + "}}", std::nullopt, "",
         std::string(invalidKeyCount)},
        {R"({"delete":{"task":)" + A + R"(,"removeWorktree":true}})", std::nullopt, "delete.deleteBranch",
         "missing"},
        {R"({"decide":{"task":)" + A + R"(,"approval":)" + B + R"(,"allow":null}})", std::nullopt,
         "decide.allow", "null"},
        {R"({"integrate":{"project":)" + A + R"(,"tasks":)" + B + R"(,"title":""}})", std::nullopt,
         "integrate.tasks", ""},
        {R"({"removeProject":{"_0":"0A1B2C3D4E5F4A6B8C7D0E1F2A3B4C5D"}})", std::nullopt, "removeProject._0",
         ""},
        {R"({"createTask":{"_0":{"projectID":)" + A +
             R"(,"title":"","prompt":"p","model":"","baseRef":""}}})",
         std::nullopt, "createTask._0.dependsOn", "missing"},
    };
    for (const auto& c : cases) {
        if (c.op) {
            EXPECT_EQ(fromJsonText<Op>(c.text, DateChannel::wire), *c.op) << c.text;
        } else {
            test::expectDecodeFailure<Op>(c.text, c.path, c.reason);
        }
    }
}

TEST(WireCommands, Equality) {
    // An absent optional and an explicit false are different values, so they must not compare
    // equal.
    EXPECT_NE((Op{Op::flag{a, std::nullopt, std::nullopt, std::nullopt}}),
              (Op{Op::flag{a, false, std::nullopt, std::nullopt}}));
    EXPECT_NE((Op{Op::stop{a}}), (Op{Op::resume{a}}));
    EXPECT_EQ((Op{Op::integrate{a, {a, b}, ""}}), (Op{Op::integrate{a, {a, b}, ""}}));
    // The order of the tasks is part of the value; the same two in reverse make another operation.
    EXPECT_NE((Op{Op::integrate{a, {a, b}, ""}}), (Op{Op::integrate{a, {b, a}, ""}}));
    // Commands with the same operation still differ when their ids do.
    EXPECT_NE((Command{a, Op{Op::stopAll{}}}), (Command{b, Op{Op::stopAll{}}}));
    EXPECT_EQ((Command{a, Op{Op::stopAll{}}}), (Command{a, Op{Op::stopAll{}}}));
}

// A command needs both id and op. An error inside the operation is reported under the op key, so
// an empty operation object fails at "op" and not at the root.
TEST(WireCommands, CommandForm) {
    test::expectRoundTrip(R"({"id":)" + A + R"(,"op":{"stop":{"task":)" + B + "}}}",
                          Command{a, Op{Op::stop{b}}});
    test::expectDecodeFailure<Command>(R"({"op":{"stopAll":{}}})", "id");
    test::expectDecodeFailure<Command>(R"({"id":)" + A + "}", "op");
    test::expectDecodeFailure<Command>(R"({"id":)" + A + R"(,"op":{}})", "op", invalidKeyCount);
}

TEST(WireCommands, DigestTextIsOneTextPerValue) {
    // Keys come out sorted at every depth, whatever order they were read in.
    Op decide = fromJsonText<Op>(R"({"decide":{"task":)" + A + R"(,"approval":)" + B + R"(,"allow":true}})",
                                 DateChannel::wire);
    // The input lists task, approval, allow; the digest lists allow, approval, task.
    EXPECT_EQ(decide.digestText(), R"({"decide":{"allow":true,"approval":)" + B + R"(,"task":)" + A + "}}");

    // The store's channel: dates in milliseconds since 1970.
    Op update{Op::updateProject{project()}};
    // Date counts seconds from the start of 2001, which is 978307200 in Unix time. 700000000.5
    // plus that, times 1000, is 1678307200500.
    EXPECT_NE(update.digestText().find(R"("createdAt":1678307200500.0)"), std::string::npos)
        << update.digestText();
    // The digest has to be read back through the store channel, the one that wrote its dates.
    EXPECT_EQ(fromJsonText<Op>(update.digestText(), DateChannel::store), update);

    // Doubles in their shortest round-trip form.
    NewTask task = newTask();
    // The comma in the searched text marks the end of the number, so a longer spelling such as
    // 0.10000000000000001 would not match.
    EXPECT_NE(Op{Op::createTask{task}}.digestText().find(R"("budget":0.1,)"), std::string::npos);
    task.budget = 1.0 / 3.0;
    Op third{Op::createTask{task}};
    EXPECT_NE(third.digestText().find(R"("budget":0.3333333333333333,)"), std::string::npos);
    // The sixteen digits are enough to read back the very same double, so the shorter text loses
    // nothing.
    EXPECT_EQ(fromJsonText<Op>(third.digestText(), DateChannel::store), third);

    // The digests must differ as the values do: false is written out, while an absent optional
    // leaves no key.
    EXPECT_NE((Op{Op::flag{a, false, std::nullopt, std::nullopt}}.digestText()),
              (Op{Op::flag{a, std::nullopt, std::nullopt, std::nullopt}}.digestText()));
}

} // namespace
} // namespace fb
