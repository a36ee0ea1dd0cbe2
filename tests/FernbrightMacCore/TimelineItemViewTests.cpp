/*
 * Checks how one timeline item becomes the view struct that a row draws: its labels, inks, line
 * limits, detail box and time stamp. The tests build an item with kindItem, pass it through
 * itemView by way of viewAs, and compare the fields of the layout that comes back. itemView
 * returns a variant, so naming the expected layout is itself a check that the item's kind leads
 * there. The time is pinned to viewNow, which keeps stamps repeatable. Each test that needs texts
 * makes its own ScreenHarness for the localizer, so a language set in one test stays there.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/TimelineItemView.hpp"

#include "FBCore/TextBound.hpp"

namespace fb::testing_app {
namespace {

// Serves both as the "now" given to itemView and as the default time of an item, so a test that
// says nothing about time has an item of age zero.
const Date viewNow = Date::fromUnixSeconds(1'800'000'000);

// The sequence number is fixed at 7, which is why the Stamps test expects "#7". Exit code,
// duration, files and plan steps are not parameters; tests set them on the returned value.
TimelineItem kindItem(ItemKind kind, ItemStatus status, std::string text = "", std::string detail = "") {
    auto value = item(7, std::move(text));
    value.kind = kind;
    value.status = status;
    value.detail = std::move(detail);
    value.at = viewNow;
    return value;
}

// The flags come here as pro, expanded, precise, while itemView takes pro, precise, expanded. All
// are bool, so a swapped pair would compile without a word.
template <class Layout>
Layout viewAs(const TimelineItem& value, Localizer& localizer, bool pro = true, bool expanded = false,
              bool precise = false) {
    auto view = itemView(value, pro, precise, expanded, viewNow, localizer);
    // A wrong layout is reported with the item's kind, and a default Layout is returned instead of
    // letting std::get throw, so the rest of the test still runs. Layout must therefore be default
    // constructible.
    EXPECT_TRUE(std::holds_alternative<Layout>(view)) << rawValue(value.kind);
    return std::holds_alternative<Layout>(view) ? std::get<Layout>(view) : Layout{};
}

// A card's label depends on two things: a detail that is exactly "Queued", and a bracketed group
// header at the start of the text. Lower case or a trailing space does not count as queued. A
// header wins over the queued mark, and it is cut from the shown text.
TEST(TimelineItemView, UserCardLabels) {
    ScreenHarness h;
    struct Case {
        std::string text, detail, label, shown;
    };
    // The header goes together with one line break, whether LF, CR LF or U+2028, and later breaks
    // stay. A header with nothing after it leaves an empty text. Without the space before the
    // middle dot the line is no header, so the text stays as typed under "You".
    const Case cases[] = {
        {"Please add tests", "", "You", "Please add tests"},
        {"Please add tests", "Queued", "You \u00B7 queued", "Please add tests"},
        {"Please add tests", "queued", "You", "Please add tests"},
        {"Please add tests", "Queued ", "You", "Please add tests"},
        {"[Fern Bright Mine \u00B7 round 2]\nBuild the form.\nThen test it.", "", "The group",
         "Build the form.\nThen test it."},
        {"[Fern Bright Mine \u00B7 round 2]\r\nCR LF is one break", "", "The group", "CR LF is one break"},
        {"[Fern Bright Mine \u00B7 round 2]\u2028after a line separator", "", "The group",
         "after a line separator"},
        {"[Fern Bright Mine \u00B7 header only]", "Queued", "The group", ""},
        {"[Fern Bright Mine\u00B7 no space]\nx", "", "You", "[Fern Bright Mine\u00B7 no space]\nx"},
    };
    for (const auto& c : cases) {
        // Built with expanded false; the shown text has to be right before any limit on lines
        // comes into play.
        auto view =
            viewAs<UserCardView>(kindItem(ItemKind::user, ItemStatus::ok, c.text, c.detail), h.localizer);
        EXPECT_EQ(view.label, c.label) << c.text;
        EXPECT_EQ(view.text, c.shown) << c.text;
        EXPECT_FALSE(view.stamp.empty());
    }
}

// Two separate limits apply: a collapsed card is held to 12 lines whatever its length, and the
// button appears from 901 characters on.
TEST(TimelineItemView, UserCardShowAllAbove900Characters) {
    ScreenHarness h;
    auto at900 = kindItem(ItemKind::user, ItemStatus::ok, std::string(900, 'a'));
    auto view = viewAs<UserCardView>(at900, h.localizer);
    EXPECT_FALSE(view.more);
    EXPECT_EQ(view.lines, 12);

    auto at901 = kindItem(ItemKind::user, ItemStatus::ok, std::string(901, 'a'));
    EXPECT_EQ(viewAs<UserCardView>(at901, h.localizer).more, "Show all");
    // Once expanded, the line limit is gone (nullopt, not a large number) and the same button
    // offers the way back.
    auto open = viewAs<UserCardView>(at901, h.localizer, true, true);
    EXPECT_EQ(open.more, "Show less");
    EXPECT_EQ(open.lines, std::nullopt);

    // Characters, not bytes: 900 three-byte characters offer nothing.
    std::string wide;
    // 900 characters of three bytes make 2,700 bytes, so a count in bytes would wrongly offer the
    // button here.
    for (int i = 0; i < 900; ++i)
        wide += "\u3042";
    EXPECT_FALSE(viewAs<UserCardView>(kindItem(ItemKind::user, ItemStatus::ok, wide), h.localizer).more);
    // The Mine header line counts too.
    auto header = "[Fern Bright Mine \u00B7 x]\n" + std::string(890, 'a');
    // The header line has 23 characters with its line break, so the whole text has 913 although
    // the 890 that are shown would fit. The length is measured before the header is cut.
    EXPECT_TRUE(viewAs<UserCardView>(kindItem(ItemKind::user, ItemStatus::ok, header), h.localizer).more);
    // Many short lines: 12 lines at most and no button.
    std::string lines;
    // 40 lines of 5 characters make 200, far below 900, so the line limit alone shortens this card
    // and no button is offered.
    for (int i = 0; i < 40; ++i)
        lines += "line\n";
    auto many = viewAs<UserCardView>(kindItem(ItemKind::user, ItemStatus::ok, lines), h.localizer);
    EXPECT_EQ(many.lines, 12);
    EXPECT_FALSE(many.more);
}

// Unlike the user card, an agent message has no line limit up to 16,000 bytes. One byte more and
// the collapsed view gets 40 lines and a button.
TEST(TimelineItemView, AVeryLongAgentMessageShowsItsFirstLinesUntilShowAll) {
    ScreenHarness h;
    struct Case {
        const char* name;
        std::size_t bytes;
        bool expanded;
        std::optional<int> lines;
        std::optional<std::string> more;
    };
    const Case cases[] = {
        {"at the limit", 16'000, false, std::nullopt, std::nullopt},
        {"a hex dump", 200'000, false, 40, "Show all"},
        {"a hex dump shown whole", 200'000, true, std::nullopt, "Show less"},
        {"just above", 16'001, false, 40, "Show all"},
    };
    for (const auto& c : cases) {
        const auto message = kindItem(ItemKind::agent, ItemStatus::ok, std::string(c.bytes, 'f'));
        const auto view = viewAs<AgentMessageView>(message, h.localizer, true, c.expanded);
        EXPECT_EQ(view.lines, c.lines) << c.name;
        EXPECT_EQ(view.more, c.more) << c.name;
        // The limit is only a number of lines for the row to apply. The runs still carry the full
        // text, so expanding needs no second source.
        EXPECT_EQ(view.runs, (std::vector<StyledRun>{{message.text}})) << c.name << ": the text is whole";
    }
}

// The exit code and the duration are optional facts, listed in that order. The detail becomes a
// box only when the row is expanded and the detail is not empty.
TEST(TimelineItemView, CommandRows) {
    ScreenHarness h;
    auto ok = kindItem(ItemKind::command, ItemStatus::ok, "make test", "all passed");
    ok.exitCode = 0;
    auto view = viewAs<CommandRowView>(ok, h.localizer);
    EXPECT_EQ(view.icon, (StatusMark{"checkmark", Ink::accent}));
    EXPECT_EQ(view.command, "make test");
    EXPECT_EQ(view.lines, 1);
    EXPECT_TRUE(view.facts.empty()) << "exit code 0 shows nothing";
    // The item has a detail, "all passed", but the row is collapsed, so there is no box.
    EXPECT_FALSE(view.box);

    auto failed = kindItem(ItemKind::command, ItemStatus::failed, "make test", "boom");
    failed.exitCode = 2;
    failed.durationMs = 1500;
    view = viewAs<CommandRowView>(failed, h.localizer, true, true);
    EXPECT_EQ(view.icon, (StatusMark{"xmark", Ink::bad}));
    // Only the exit code takes the bad ink; the duration stays secondary. 1,500 ms is written as
    // "1.5 s", while the 20 ms further down stays in milliseconds.
    EXPECT_EQ(view.facts, (std::vector<ItemFact>{{"exit 2", Ink::bad}, {"1.5 s", Ink::secondary}}));
    EXPECT_EQ(view.lines, std::nullopt);
    EXPECT_EQ(view.box, (DetailBox{DetailBox::Kind::code, "boom", 260}));

    auto declined = kindItem(ItemKind::command, ItemStatus::declined, "rm -rf build");
    declined.durationMs = 20;
    view = viewAs<CommandRowView>(declined, h.localizer, true, true);
    EXPECT_EQ(view.icon.symbol, "nosign");
    // A declined command has no exit code, so "not run" takes that place ahead of the duration.
    EXPECT_EQ(view.facts, (std::vector<ItemFact>{{"not run", Ink::secondary}, {"20 ms", Ink::secondary}}));
    EXPECT_FALSE(view.box) << "no box without a detail";

    // A running command is drawn with a spinner in place of a symbol, and info falls to the dotted
    // circle.
    EXPECT_TRUE(
        viewAs<CommandRowView>(kindItem(ItemKind::command, ItemStatus::running), h.localizer).icon.spinner());
    EXPECT_EQ(viewAs<CommandRowView>(kindItem(ItemKind::command, ItemStatus::info), h.localizer).icon.symbol,
              "circle.dotted");
}

// With the language set to Korean the fact still reads "exit -9". This also covers a negative
// code, whose sign must be kept.
TEST(TimelineItemView, ExitTextIsNotTranslated) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::korean);
    auto failed = kindItem(ItemKind::command, ItemStatus::failed, "make");
    failed.exitCode = -9;
    EXPECT_EQ(viewAs<CommandRowView>(failed, h.localizer).facts.front().text, "exit -9");
}

// At most three paths are named and the rest become a number: six paths give "a, b, c +3". With no
// files the text is empty.
TEST(TimelineItemView, FileChangeRows) {
    ScreenHarness h;
    auto change = kindItem(ItemKind::fileChange, ItemStatus::ok, "", "@@ -1 +1 @@\n-a\n+b");
    struct Case {
        std::vector<std::string> paths;
        std::string shown;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a.txt"}, "a.txt"},
        {{"a", "b", "c"}, "a, b, c"},
        {{"a", "b", "c", "d"}, "a, b, c +1"},
        {{"a", "b", "c", "d", "e", "f"}, "a, b, c +3"},
        // An override must not turn the name around: "evil\u202Etxt.exe" would read "evilexe.txt".
        {{"evil\u202Etxt.exe", "ok\u2066.md"}, "evil\u27E6U+202E\u27E7txt.exe, ok\u27E6U+2066\u27E7.md"},
    };
    for (const auto& c : cases) {
        // One item is reused for all cases, so its files must be emptied first or the paths of
        // earlier cases would pile up.
        change.files.clear();
        for (const auto& path : c.paths)
            change.files.push_back({path, FileChangeKind::update});
        EXPECT_EQ(viewAs<FileChangeRowView>(change, h.localizer).paths, c.shown);
    }
    struct Verb {
        ItemStatus status;
        std::string verb;
    };
    // Only running and declined have a verb of their own. A failed edit still reads "Edited", so
    // the verb alone does not tell success from failure.
    for (auto [status, verb] :
         {Verb{ItemStatus::running, "Editing"}, Verb{ItemStatus::declined, "Edit not applied"},
          Verb{ItemStatus::ok, "Edited"}, Verb{ItemStatus::failed, "Edited"},
          Verb{ItemStatus::info, "Edited"}}) {
        change.status = status;
        EXPECT_EQ(viewAs<FileChangeRowView>(change, h.localizer).verb, verb);
    }
    // By now the item has the info status and the two files of the last case. The patch box comes
    // from the detail alone and opens on expansion.
    EXPECT_FALSE(viewAs<FileChangeRowView>(change, h.localizer).box);
    EXPECT_EQ(viewAs<FileChangeRowView>(change, h.localizer, true, true).box,
              (DetailBox{DetailBox::Kind::patch, "@@ -1 +1 @@\n-a\n+b", 320}));
}

// A check opens its log without a click when three things hold: Simple mode, the failed status and
// a log that is not empty. In Pro and Expert the expanded flag decides.
TEST(TimelineItemView, CheckRowsAndTheirLog) {
    ScreenHarness h;
    auto failed = kindItem(ItemKind::verification, ItemStatus::failed, "npm test", "1 failing");
    failed.exitCode = 1;
    failed.durationMs = 61000;
    auto simple = viewAs<CheckRowView>(failed, h.localizer, false);
    EXPECT_EQ(simple.title, "Checks failed");
    EXPECT_EQ(simple.titleInk, Ink::bad);
    EXPECT_EQ(simple.command, "npm test");
    // 61,000 ms is 61 seconds, written as "1m 1s"; from a minute on the text splits into minutes
    // and seconds.
    EXPECT_EQ(simple.facts, (std::vector<ItemFact>{{"exit 1", Ink::bad}, {"1m 1s", Ink::secondary}}));
    EXPECT_EQ(simple.box, (DetailBox{DetailBox::Kind::code, "1 failing", 220}))
        << "opens by itself in Simple";
    EXPECT_FALSE(viewAs<CheckRowView>(failed, h.localizer, true).box)
        << "only after a click in Pro and Expert";
    EXPECT_TRUE(viewAs<CheckRowView>(failed, h.localizer, true, true).box);

    // Clearing the detail leaves the status failed, which shows that the missing log alone keeps
    // the box away.
    failed.detail.clear();
    EXPECT_FALSE(viewAs<CheckRowView>(failed, h.localizer, false).box) << "no log, no box";

    struct Case {
        ItemStatus status;
        std::string title;
        Ink ink;
    };
    // Declined and info share the title "Checks failed" but keep the primary ink and stay closed.
    // Code that wants a real failure must look at the status, not at the title.
    for (const auto& c : {Case{ItemStatus::ok, "Checks passed", Ink::primary},
                          Case{ItemStatus::running, "Running checks", Ink::primary},
                          Case{ItemStatus::declined, "Checks failed", Ink::primary},
                          Case{ItemStatus::info, "Checks failed", Ink::primary}}) {
        auto view =
            viewAs<CheckRowView>(kindItem(ItemKind::verification, c.status, "t", "log"), h.localizer, false);
        EXPECT_EQ(view.title, c.title);
        EXPECT_EQ(view.titleInk, c.ink);
        EXPECT_FALSE(view.box) << "only a failed run opens by itself";
    }
}

// A failed check is most often explained at its end, so the log is cut at the front.
TEST(TimelineItemView, CheckLogKeepsItsLast3000Bytes) {
    ScreenHarness h;
    std::string log;
    // The 400 lines come to 11,490 bytes, well over the limit, and each carries its number, so the
    // last assertion can tell that the end was kept.
    for (int i = 0; i < 400; ++i)
        log += "line " + std::to_string(i) + " of the check output\n";
    auto failed = kindItem(ItemKind::verification, ItemStatus::failed, "t", log);
    auto view = viewAs<CheckRowView>(failed, h.localizer, false);
    // Must be an ASSERT, since the following lines dereference the box.
    ASSERT_TRUE(view.box);
    EXPECT_EQ(view.box->text, TextBound::tail(log, 3000));
    EXPECT_TRUE(view.box->text.starts_with("\u2026\n"));
    // The extra 4 bytes are the mark in front: the ellipsis takes 3 bytes in UTF-8 and the line
    // break 1.
    EXPECT_LE(view.box->text.size(), 3000u + 4);
    EXPECT_TRUE(view.box->text.ends_with("line 399 of the check output\n"));
}

// The line pairs a sentence about the decision with the requested action in mono. Only a waiting
// request has the warn ink, and only on its symbol; the sentence stays secondary.
TEST(TimelineItemView, ApprovalLines) {
    ScreenHarness h;
    auto waiting =
        viewAs<StatusLineView>(kindItem(ItemKind::approval, ItemStatus::running, "git push"), h.localizer);
    EXPECT_EQ(waiting.symbol, "hourglass");
    EXPECT_EQ(waiting.ink, Ink::warn);
    EXPECT_EQ(waiting.text, "Waiting for your decision");
    EXPECT_EQ(waiting.textInk, Ink::secondary);
    EXPECT_EQ(waiting.mono, "git push");
    EXPECT_EQ(waiting.monoLines, 2);
    EXPECT_FALSE(waiting.stamp.empty());

    auto approved = viewAs<StatusLineView>(kindItem(ItemKind::approval, ItemStatus::ok, "git push"),
                                           h.localizer, true, true);
    EXPECT_EQ(approved.text, "You approved once");
    // Expanding lifts the two-line limit on the action, so a long command can be read in full.
    EXPECT_EQ(approved.monoLines, std::nullopt);

    struct Case {
        ItemStatus status;
        std::string detail, text;
    };
    // When not approved, the sentence is the last line of the detail that is not empty: "Asked at
    // 10:00", "Denied by you." and two line breaks give "Denied by you.". A detail made of line
    // breaks alone counts as empty and falls back to "Not approved".
    for (const auto& c :
         {Case{ItemStatus::declined, "\n\n\n", "Not approved"}, Case{ItemStatus::failed, "", "Not approved"},
          Case{ItemStatus::info, "Asked at 10:00\nDenied by you.\n\n", "Denied by you."}}) {
        auto view =
            viewAs<StatusLineView>(kindItem(ItemKind::approval, c.status, "x", c.detail), h.localizer);
        EXPECT_EQ(view.symbol, "xmark.circle");
        EXPECT_EQ(view.ink, Ink::secondary);
        EXPECT_EQ(view.textInk, Ink::secondary);
        EXPECT_EQ(view.text, c.text);
    }
    auto silent = kindItem(ItemKind::approval, ItemStatus::ok);
    silent.text.clear();
    EXPECT_FALSE(viewAs<StatusLineView>(silent, h.localizer).mono) << "an empty action has no second line";
}

// An answered request is stamped with its time plus its duration. Here that is 7,200 s before now
// plus 7,140 s of waiting, which gives 60 s before now.
TEST(TimelineItemView, AnAnsweredCardIsStampedWithTheTimeOfItsAnswer) {
    ScreenHarness h;
    for (auto status : {ItemStatus::ok, ItemStatus::declined}) {
        // Asked at 08:00, answered at 09:59 after a wait of 1 h 59 min.
        auto answered = kindItem(ItemKind::approval, status, "git push", "Asked\nApproved once by you.");
        answered.at = viewNow.adding(-2 * 3600);
        answered.durationMs = (2 * 3600 - 60) * 1000;
        auto asked = answered;
        asked.durationMs.reset();
        // A twin with no duration whose own time is the moment of the answer. Its stamp must equal
        // the computed one in both the short and the precise form.
        auto atAnswer = asked;
        atAnswer.at = viewNow.adding(-60);
        for (bool precise : {false, true}) {
            const auto stamp = viewAs<StatusLineView>(answered, h.localizer, true, false, precise).stamp;
            EXPECT_EQ(stamp, viewAs<StatusLineView>(atAnswer, h.localizer, true, false, precise).stamp);
            // Guards the equality above: if the duration were ignored, the stamp would match the
            // time of the request instead.
            EXPECT_NE(stamp, viewAs<StatusLineView>(asked, h.localizer, true, false, precise).stamp);
        }
    }
    // A card still waiting is stamped with its request.
    auto waiting = kindItem(ItemKind::approval, ItemStatus::running, "git push");
    waiting.at = viewNow.adding(-2 * 3600);
    auto atRequest = viewAs<StatusLineView>(waiting, h.localizer, true, false, true).stamp;
    // Even with a duration set, a running request keeps the stamp of its own time; the status
    // decides whether the duration is added.
    waiting.durationMs = 1000;
    EXPECT_EQ(viewAs<StatusLineView>(waiting, h.localizer, true, false, true).stamp, atRequest);
}

// The status picks the symbol and ink, not the kind: an error item that is still running gets the
// plain dotted circle. Both values of expanded are tried, because expansion must not bring the
// detail out either.
TEST(TimelineItemView, NotesAndErrorsNeverShowTheirDetail) {
    ScreenHarness h;
    struct Case {
        ItemKind kind;
        ItemStatus status;
        std::string symbol;
        Ink ink;
    };
    const Case cases[] = {
        {ItemKind::error, ItemStatus::failed, "exclamationmark.triangle", Ink::bad},
        {ItemKind::system, ItemStatus::failed, "exclamationmark.triangle", Ink::bad},
        {ItemKind::system, ItemStatus::ok, "checkmark.circle", Ink::secondary},
        {ItemKind::system, ItemStatus::info, "circle.dotted", Ink::secondary},
        {ItemKind::error, ItemStatus::running, "circle.dotted", Ink::secondary},
        {ItemKind::system, ItemStatus::declined, "circle.dotted", Ink::secondary},
    };
    for (const auto& c : cases)
        for (bool expanded : {false, true}) {
            auto view = viewAs<StatusLineView>(kindItem(c.kind, c.status, "Stopped by you.", "secret detail"),
                                               h.localizer, true, expanded);
            EXPECT_EQ(view.symbol, c.symbol);
            EXPECT_EQ(view.ink, c.ink);
            EXPECT_EQ(view.textInk, c.ink);
            EXPECT_EQ(view.text, "Stopped by you.");
            EXPECT_FALSE(view.mono);
        }
}

// Agent text is split into runs at inline Markdown, so a link carries its target and code its own
// flag while the marks themselves vanish. Reasoning has two lines until expanded.
TEST(TimelineItemView, MessagesReasoningAndPlans) {
    ScreenHarness h;
    auto agent = viewAs<AgentMessageView>(
        kindItem(ItemKind::agent, ItemStatus::ok, "See [docs](https://x.dev) `a`"), h.localizer);
    EXPECT_EQ(
        agent.runs,
        (std::vector<StyledRun>{
            {"See "}, {"docs", false, false, false, "https://x.dev"}, {" "}, {"a", false, false, true}}));
    auto html = viewAs<AgentMessageView>(kindItem(ItemKind::agent, ItemStatus::ok, "<img src=x> <b>b</b>"),
                                         h.localizer);
    EXPECT_EQ(html.runs, (std::vector<StyledRun>{{"<img src=x> <b>b</b>"}})) << "markup stays text";

    auto reasoning = kindItem(ItemKind::reasoning, ItemStatus::ok, "Thinking");
    EXPECT_EQ(viewAs<ReasoningView>(reasoning, h.localizer), (ReasoningView{"Thinking", 2}));
    EXPECT_EQ(viewAs<ReasoningView>(reasoning, h.localizer, true, true),
              (ReasoningView{"Thinking", std::nullopt}));

    auto plan = kindItem(ItemKind::plan, ItemStatus::ok, "ignored");
    // Steps come from the item's plan list; its text is not turned into a step.
    EXPECT_TRUE(viewAs<PlanView>(plan, h.localizer).steps.empty());
    plan.plan = {{"Read", PlanStep::Status::completed},
                 {"Write", PlanStep::Status::inProgress},
                 {"Test", PlanStep::Status::pending}};
    // Order follows the plan. A completed step steps back to the secondary ink and is the one with
    // the last flag set, while open steps keep the primary ink.
    EXPECT_EQ(
        viewAs<PlanView>(plan, h.localizer).steps,
        (std::vector<PlanView::Step>{{"checkmark.circle.fill", Ink::accent, "Read", Ink::secondary, true},
                                     {"circle.lefthalf.filled", Ink::accent, "Write", Ink::primary, false},
                                     {"circle", Ink::secondary, "Test", Ink::primary, false}}));
}

// The precise form puts the sequence number and two spaces before the exact time; the short form
// is the clock text alone, judged against viewNow.
TEST(TimelineItemView, Stamps) {
    ScreenHarness h;
    auto value = kindItem(ItemKind::system, ItemStatus::info, "x");
    EXPECT_EQ(itemStamp(value, true, viewNow, h.localizer), "#7  " + Format::precise(value.at, h.localizer));
    EXPECT_EQ(itemStamp(value, false, viewNow, h.localizer), Format::clock(value.at, viewNow, h.localizer));
    EXPECT_EQ(viewAs<StatusLineView>(value, h.localizer, true, false, true).stamp,
              itemStamp(value, true, viewNow, h.localizer));
    const auto message = kindItem(ItemKind::user, ItemStatus::ok, "Go on");
    EXPECT_EQ(viewAs<UserCardView>(message, h.localizer, true, false, true).stamp,
              itemStamp(message, true, viewNow, h.localizer))
        << "the user's message is stamped like every other item";
    // 100,000,000 seconds before viewNow, a little over three years, so the short form cannot
    // treat it as today.
    value.at = Date::fromUnixSeconds(1'700'000'000);
    EXPECT_EQ(itemStamp(value, false, viewNow, h.localizer), Format::clock(value.at, viewNow, h.localizer))
        << "another day shows its month and day";
}

// A link opens when its scheme is http or https in any letter case, two slashes and a host follow,
// and it has no space or line break. A bare scheme, a missing pair of slashes, a relative path and
// an empty string are refused.
TEST(TimelineItemView, LinksOpenOnlyOnTheWeb) {
    struct Case {
        std::string link;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://example.com", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b.c", false},
        {"https:example.com", false},
        {"https://a b", false},
        {"https://a\nb", false},
        {"x-fernbright://open", false},
        {"", false},
        {"/relative", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opensLink(c.link), c.opens) << c.link;
}

} // namespace
} // namespace fb::testing_app
