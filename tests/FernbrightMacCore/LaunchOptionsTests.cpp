/*
 * Runs argument lists through LaunchOptions::parse and compares the whole result with an expected
 * value, so a flag that disturbs another compared field fails too.
 */
#include "FernbrightMac/Core/LaunchOptions.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fb {
namespace {

// Starts from the defaults, so a case names only the fields that its arguments change.
LaunchOptions with(const std::function<void(LaunchOptions&)>& set) {
    LaunchOptions options;
    set(options);
    return options;
}

TEST(LaunchOptions, ParsesEveryCaseOfTheCommandLine) {
    const auto here = std::filesystem::current_path();
    struct Case {
        std::vector<std::string> arguments;
        LaunchOptions expected;
    };
    // The last use of a flag decides: "--data /a --data" ends without a value and gives the
    // default, not /a. A value is taken as it stands, so "--data --embedded" names a folder and
    // leaves embedded off. A snapshot turns embedded on and drops the variant, wherever that was
    // given.
    const Case cases[] = {
        {{}, {}},
        {{"--variant", "beta", "--register"}, with([&](LaunchOptions& o) { o.variant = "beta"; })},
        {{"--data", "/a", "--data"}, {}},
        {{"--language", "ja", "--language", "fr"}, {}},
        {{"--language", "JA"}, {}},
        {{"--language", "ko"}, with([&](LaunchOptions& o) { o.language = AppLanguage::korean; })},
        {{"--data", "--embedded"}, with([&](LaunchOptions& o) { o.data = here / "--embedded"; })},
        {{"--data", "rel/dir", "--quiet"}, with([&](LaunchOptions& o) {
             o.data = here / "rel/dir";
             o.quiet = true;
         })},
        {{"--snapshot", "/shots"}, with([&](LaunchOptions& o) {
             o.embedded = true;
             o.snapshot = "/shots";
         })},
        {{"--snapshot", "/shots", "--variant", "beta"}, with([&](LaunchOptions& o) {
             o.embedded = true;
             o.snapshot = "/shots";
         })},
        {{"--variant", "beta", "--snapshot", "/shots", "--variant"}, with([&](LaunchOptions& o) {
             o.embedded = true;
             o.snapshot = "/shots";
         })},
        {{"--embedded=1", "--Embedded", "stray", "--embedded"},
         with([&](LaunchOptions& o) { o.embedded = true; })},
    };
    for (const auto& c : cases) {
        // Joins the arguments only to name the failing case.
        std::string line;
        for (const auto& a : c.arguments)
            line += a + " ";
        EXPECT_EQ(LaunchOptions::parse(c.arguments), c.expected) << line;
    }
}

} // namespace
} // namespace fb
