/*
 * Turns a symbol name into the code point to draw, by binary search in a table built into the
 * program. The table is constant and sorted by name, and a compile-time check guards that order,
 * because the search would silently miss names in an unsorted table. A lookup changes no state, so
 * calls need no order among themselves. Adding a symbol takes a row in its sorted place and an
 * array size raised to match.
 */
#include "Symbols.hpp"

#include <algorithm>
#include <array>

namespace fb {

namespace {

// One row of the table. Names must differ: two rows of the same name would pass the order check
// below, and a lookup would then reach just the first of them.
struct Symbol {
    // Views a string literal, which lives as long as the program, so a row owns no text.
    std::string_view name;
    // Names may share a glyph, as "circle" and "circle.dotted" share 0xe836, so a glyph does not
    // lead back to one name.
    char32_t glyph; // the Material Icons code point; its ligature name follows in the comment
};

// Sorted by name.
constexpr std::array<Symbol, 65> symbols{{
    {"archivebox", 0xe1a1},                              // inventory_2
    {"arrow.counterclockwise", 0xe042},                  // replay
    {"arrow.down.right.and.arrow.up.left", 0xf1cf},      // close_fullscreen
    {"arrow.triangle.branch", 0xe0b6},                   // call_split
    {"arrow.triangle.merge", 0xeb98},                    // merge
    {"arrow.turn.down.right", 0xe5da},                   // subdirectory_arrow_right
    {"arrow.up", 0xe5d8},                                // arrow_upward
    {"arrow.up.left.and.arrow.down.right", 0xf1ce},      // open_in_full
    {"arrow.uturn.backward", 0xe166},                    // undo
    {"checklist", 0xe6b1},                               // checklist
    {"checkmark", 0xe5ca},                               // check
    {"checkmark.circle", 0xe92d},                        // check_circle_outline
    {"checkmark.circle.fill", 0xe86c},                   // check_circle
    {"checkmark.icloud", 0xe2bf},                        // cloud_done
    {"chevron.down", 0xe5cf},                            // expand_more
    {"chevron.left", 0xe5cb},                            // chevron_left
    {"chevron.left.forwardslash.chevron.right", 0xe86f}, // code
    {"chevron.right", 0xe5cc},                           // chevron_right
    {"chevron.up.chevron.down", 0xe5d7},                 // unfold_more
    {"circle", 0xe836},                                  // radio_button_unchecked
    {"circle.and.line.horizontal", 0xeaf5},              // commit
    {"circle.dotted", 0xe836},                           // radio_button_unchecked
    {"circle.lefthalf.filled", 0xeb37},                  // contrast
    {"clock", 0xe8b5},                                   // schedule
    {"cpu", 0xe322},                                     // memory
    {"cube", 0xe9fe},                                    // view_in_ar
    {"doc.on.doc", 0xe14d},                              // content_copy
    {"doc.text.magnifyingglass", 0xe880},                // find_in_page
    {"ellipsis", 0xe5d3},                                // more_horiz
    {"exclamationmark", 0xe645},                         // priority_high
    {"exclamationmark.triangle", 0xf083},                // warning_amber
    {"exclamationmark.triangle.fill", 0xe002},           // warning
    {"folder", 0xe2c7},                                  // folder
    {"gauge.with.needle", 0xe9e4},                       // speed
    {"gearshape", 0xe8b8},                               // settings
    {"hammer", 0xf10b},                                  // handyman
    {"hammer.fill", 0xe869},                             // build
    {"hand.raised", 0xe925},                             // pan_tool
    {"hourglass", 0xe88b},                               // hourglass_empty
    {"info.circle", 0xe88f},                             // info_outline
    {"ipad", 0xe32f},                                    // tablet
    {"iphone", 0xe32c},                                  // smartphone
    {"macwindow", 0xe069},                               // web_asset
    {"magnifyingglass", 0xe8b6},                         // search
    {"minus", 0xe15b},                                   // remove
    {"minus.circle", 0xe15d},                            // remove_circle_outline
    {"nosign", 0xe14b},                                  // block
    {"number", 0xe9ef},                                  // tag
    {"pause.fill", 0xe034},                              // pause
    {"pencil", 0xe3c9},                                  // edit
    {"pin", 0xf10d},                                     // push_pin
    {"pin.fill", 0xf10d},                                // push_pin
    {"pin.slash", 0xe55e},                               // pin_drop
    {"play.fill", 0xe037},                               // play_arrow
    {"plus", 0xe145},                                    // add
    {"qrcode", 0xef6b},                                  // qr_code
    {"server.rack", 0xe875},                             // dns
    {"sidebar.left", 0xe949},                            // vertical_split
    {"sidebar.right", 0xf114},                           // view_sidebar
    {"stop.fill", 0xe047},                               // stop
    {"terminal", 0xeb8e},                                // terminal
    {"trash", 0xe872},                                   // delete
    {"xmark", 0xe5cd},                                   // close
    {"xmark.circle", 0xe888},                            // highlight_off
    {"xmark.circle.fill", 0xe5c9},                       // cancel
}};

// A row out of place stops the build here instead of making names unfindable at run time. The
// order is by character code, so a name comes before its longer forms: "pin", "pin.fill",
// "pin.slash". An array size larger than the number of rows fails too, since the leftover rows
// have empty names that sort before "xmark.circle.fill".
static_assert(std::is_sorted(symbols.begin(), symbols.end(),
                             [](const Symbol& a, const Symbol& b) { return a.name < b.name; }));

} // namespace

// The match is exact and minds case: "Checkmark" gives nothing although "checkmark" is in the
// table.
std::optional<char32_t> symbolGlyph(std::string_view name) {
    // Finds the first row whose name is not less than the key. The comparison takes the row first
    // and the key second, as lower_bound calls it.
    auto found =
        std::lower_bound(symbols.begin(), symbols.end(), name,
                         [](const Symbol& symbol, std::string_view key) { return symbol.name < key; });
    // The search gives the place where the name would stand, not proof that it is there: "pi"
    // lands on "pin" and is turned away by the comparison. A name after the last row, such as
    // "zoom", lands on the end, which must be tested before the row is read.
    if (found == symbols.end() || found->name != name) return std::nullopt;
    return found->glyph;
}

} // namespace fb
