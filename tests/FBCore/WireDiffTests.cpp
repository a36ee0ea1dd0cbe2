/*
 * Pins the JSON form of FileDiff, DiffReply and RepoInfo on the wire channel. Whole texts go
 * through expectRoundTrip, which compares the output character by character, so the literals must
 * keep their keys in sorted order and contain no extra spaces. The other tests feed in shortened
 * or mistyped texts and check either the defaults that stand in for absent members or the path
 * that the DecodeError names.
 */
#include "FBCore/WireDiff.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(WireDiff, RoundTrips) {
    // The initialiser ends with oldMode and then newMode, while the sorted text shows newMode
    // first. Swapping the two here would still compile, as both are strings. uncounted isn't given
    // and comes out as false.
    FileDiff renamed{"src/new.cpp", "src/old.cpp", "R", 0, 0, false, "", false, "100755", "100644"};
    FileDiff binary{
        "logo.png", "",       "M",     0, 0, true, "Binary files a/logo.png and b/logo.png differ",
        true,       "100644", "100644"};
    const std::string renamedText =
        R"({"additions":0,"binary":false,"deletions":0,"newMode":"100644",)"
        R"("oldMode":"100755","oldPath":"src/old.cpp",)"
        R"("patch":"","path":"src/new.cpp","status":"R","truncated":false,"uncounted":false})";
    test::expectRoundTrip(renamedText, renamed);
    // A renamed file is identified by its new path, not by oldPath.
    EXPECT_EQ(renamed.id(), "src/new.cpp");

    test::expectRoundTrip(
        R"({"base":"abc","files":[)" + renamedText +
            R"(,{"additions":0,"binary":true,"deletions":0,"newMode":"100644",)"
            R"("oldMode":"100644","oldPath":"",)"
            R"("patch":"Binary files a/logo.png and b/logo.png differ","path":"logo.png",)"
            R"("status":"M","truncated":true,"uncounted":false}],"head":"def","live":false})",
        DiffReply{"abc", "def", false, {renamed, binary}});
    // An empty list is still written as [], so the reader can go on requiring the member.
    test::expectRoundTrip(R"({"base":"","files":[],"head":"","live":true})", DiffReply{"", "", true, {}});

    test::expectRoundTrip(
        R"({"branches":["main","fb/fix"],"current":"main","dirty":true,)"
        R"("suggestedCheck":"cargo test","warnings":["Only 1500 MB are free where worktrees are )"
        R"(created. Each task needs room for a full checkout."]})",
        RepoInfo{{"main", "fb/fix"},
                 "main",
                 true,
                 {"Only 1500 MB are free where worktrees are created. Each task needs room for "
                  "a full checkout."},
                 "cargo test"});
}

TEST(WireDiff, AFileWithoutModesFromAnEarlierServiceReadsWithNone) {
    // oldMode, newMode and uncounted are absent here and fall back to defaults, unlike oldPath,
    // which the next test shows to be required.
    auto file = fromJson<FileDiff>(Json::parse(R"({"additions":1,"binary":false,"deletions":0,"oldPath":"",)"
                                               R"("patch":"+a","path":"a","status":"M","truncated":false})"),
                                   DateChannel::wire);
    EXPECT_EQ(file.oldMode, "");
    // Two empty modes count as unchanged.
    EXPECT_FALSE(file.modeChanged());
    EXPECT_FALSE(file.uncounted);
}

TEST(WireDiff, EveryMemberIsRequired) {
    test::expectDecodeFailure<DiffReply>(R"({"base":"","head":"","live":false})", "files");
    // List positions appear in the path as [0], joined with dots. The element has only path, and
    // the member reported is oldPath.
    test::expectDecodeFailure<DiffReply>(R"({"base":"","head":"","live":false,"files":[{"path":"a"}]})",
                                         "files.[0].oldPath");
    test::expectDecodeFailure<RepoInfo>(R"({"branches":[],"current":"","dirty":false,"suggestedCheck":""})",
                                        "warnings");
    // Null isn't accepted as an empty list.
    test::expectDecodeFailure<RepoInfo>(
        R"({"branches":null,"current":"","dirty":false,"warnings":[],"suggestedCheck":""})", "branches");
}

} // namespace
} // namespace fb
