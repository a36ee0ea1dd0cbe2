/*
 * Checks how the host's command line becomes a HostArguments value: HostArguments::read either
 * returns one that compares equal to the expected row or throws a HostError naming the word it
 * refused.
 */
#include "FernbrightHost/HostArguments.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(HostArguments, OptionsAreReadTwoAtATime) {
    struct Case {
        std::vector<std::string> arguments;
        // Rows fill the members in order: variant, data, cloud store, phone address; a row with
        // three values leaves the last at its default. An absent variant is empty text, so it
        // reads the same as one given without a value, while an absent data folder is nullopt.
        HostArguments read;
    };
    for (const Case& c : std::vector<Case>{
             {{}, {"", std::nullopt, std::nullopt}},
             {{"--variant", "x", "--data", "/tmp/d"}, {"x", "/tmp/d", std::nullopt}},
             {{"--cloud-store", "/tmp/c", "--variant", "x"}, {"x", std::nullopt, "/tmp/c"}},
             {{"--phone-address", "127.0.0.1"}, {"", std::nullopt, std::nullopt, "127.0.0.1"}},
             // An option given last takes the empty text.
             {{"--variant"}, {"", std::nullopt, std::nullopt}},
             {{"--data", "/a", "--data"}, {"", "", std::nullopt}},
             // The value is never checked: an option's name can be a value.
             {{"--variant", "--data"}, {"--data", std::nullopt, std::nullopt}},
             // A later option of the same name wins.
             {{"--variant", "a", "--variant", "b"}, {"b", std::nullopt, std::nullopt}},
         }) {
        EXPECT_EQ(HostArguments::read(c.arguments), c.read) << ::testing::PrintToString(c.arguments);
    }
}

TEST(HostArguments, AnythingElseInAnOptionsPlaceIsRefused) {
    struct Case {
        std::vector<std::string> arguments;
        std::string sentence;
    };
    // Names match whole and by case. In the last row "--variant" takes "x", so "extra" stands
    // where an option should.
    for (const Case& c : std::vector<Case>{
             {{"--verbose"}, "Unknown argument --verbose"},
             {{"--data=/x"}, "Unknown argument --data=/x"},
             {{"--Variant", "x"}, "Unknown argument --Variant"},
             {{"--variant", "x", "extra"}, "Unknown argument extra"},
         }) {
        try {
            HostArguments::read(c.arguments);
            // Without this, a read that returns normally would pass unnoticed; it is non-fatal, so
            // later rows still run.
            ADD_FAILURE() << c.sentence << " was not refused";
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, c.sentence);
        }
    }
}

} // namespace
} // namespace fb
