/*
 * Parses inline Markdown in three passes over one list of items. The scan cuts the text into plain
 * pieces, code spans, links and runs of "*" or "_". The pairing pass matches those runs and marks
 * the items between them as strong or emphasised, and the last pass writes unpaired characters
 * back as text and joins neighbours of equal style. The order matters, since pairing looks back
 * through the list the scan has built. A link's label goes through the same parser on its own, so
 * emphasis inside it cannot pair with a run outside.
 */
#include "Markdown.hpp"

#include "FBCore/Unicode.hpp"

#include <unicode/uchar.h>

#include <optional>

namespace fb {

namespace {

// Zero counts as white space because scalarBefore and scalarAt give 0 at the ends of the text; a
// run at the very start or end is judged as if a space stood there.
bool isMarkdownSpace(char32_t c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

// In ASCII each printable character that is no letter, digit or space counts, symbols such as "$"
// and "+" included; beyond ASCII the Unicode symbol categories are added to punctuation for the
// same effect.
bool isMarkdownPunctuation(char32_t c) {
    if (c < 0x80) return c > ' ' && c < 0x7F && !std::isalnum(int(c));
    return u_ispunct(UChar32(c)) || (U_MASK(u_charType(UChar32(c))) & U_GC_S_MASK) != 0;
}

/// The scalar that ends just before `at`, or the one that starts there; 0 at the ends of the text.
char32_t scalarBefore(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    std::size_t start = at - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: in "é*" with `at` 2 it
    // goes from byte 1 (A9) to byte 0 (C3).
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    auto s = unicode::scalars(text.substr(start, at - start));
    return s.empty() ? 0 : s.front();
}

char32_t scalarAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    auto s = unicode::scalars(text.substr(at, end - at));
    return s.empty() ? 0 : s.front();
}

/// A run of "*" or "_" still waiting for its partner, or a piece of text.
struct Item {
    StyledRun run;
    // Zero marks a piece of text; pairDelimiters also sets it to zero to turn a run into text.
    char delimiter = 0;
    // `count` is what pairing has left of the run, while `original` keeps the full length for the
    // rule of three.
    int count = 0, original = 0;
    bool canOpen = false, canClose = false;
};

// Holds a view only, so the text must outlive the parser.
struct Parser {
    std::string_view text;
    std::vector<Item> items;

    // Extends the last item only if it is text without any style or link; otherwise plain text
    // would join a code span or a link's label.
    void literal(std::string_view piece) {
        if (!items.empty() && !items.back().delimiter &&
            items.back().run == StyledRun{.text = items.back().run.text})
            items.back().run.text += piece;
        else
            items.push_back({StyledRun{.text = std::string(piece)}});
    }

    /// A code span opened by `ticks` backticks at `at`: the end of its closing run, or none.
    std::optional<std::size_t> codeSpan(std::size_t at, std::size_t ticks) {
        for (std::size_t i = at + ticks; i < text.size();) {
            if (text[i] != '`') {
                ++i;
                continue;
            }
            std::size_t run = text.find_first_not_of('`', i);
            if (run == std::string_view::npos) run = text.size();
            // Only a run of exactly the opening length closes the span, so two backticks can
            // enclose a single one as content.
            if (run - i == ticks) {
                std::string content(text.substr(at + ticks, i - at - ticks));
                for (auto& c : content)
                    if (c == '\n') c = ' ';
                // One space is taken off each end, which lets a span begin or end with a backtick;
                // a span of nothing but spaces keeps them all.
                if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
                    content.find_first_not_of(' ') != std::string::npos)
                    content = content.substr(1, content.size() - 2);
                items.push_back({StyledRun{.text = content, .code = true}});
                return run;
            }
            i = run;
        }
        return std::nullopt;
    }

    /// An inline link "[text](destination "title")" at `at`: the end of it, or none.
    std::optional<std::size_t> link(std::size_t at) {
        // Finds the bracket that matches the first: "[a [b] c]" goes through depths 1, 2, 1, 0 and
        // closes at the last one. A backslash skips the character after it. Every failure returns
        // before an item is added, so the scan can still treat the bracket as text.
        int depth = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = at; i < text.size(); ++i) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '[')
                ++depth;
            else if (text[i] == ']' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(')
            return std::nullopt;
        std::size_t i = close + 2;
        auto skipSpaces = [&] {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
                ++i;
        };
        skipSpaces();
        std::string destination;
        if (i < text.size() && text[i] == '<') {
            // A destination in angle brackets may hold spaces but must close on the same line.
            auto end = text.find_first_of(">\n", i + 1);
            if (end == std::string_view::npos || text[end] != '>') return std::nullopt;
            destination = text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            int parens = 0;
            for (; i < text.size() && !isMarkdownSpace(static_cast<unsigned char>(text[i])); ++i) {
                if (text[i] == '(') ++parens;
                // Balanced parentheses belong to the destination and the first unmatched one ends
                // it: from "a(b))" it takes "a(b)" and leaves the last ")" to close the link.
                if (text[i] == ')' && parens-- == 0) break;
                destination += text[i];
            }
        }
        skipSpaces();
        // A title is stepped over and not kept; without its closing character there is no link.
        if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '(')) {
            char end = text[i] == '(' ? ')' : text[i];
            auto found = text.find(end, i + 1);
            if (found == std::string_view::npos) return std::nullopt;
            i = found + 1;
            skipSpaces();
        }
        if (i >= text.size() || text[i] != ')') return std::nullopt;
        // The label's runs arrive already styled and get this destination, replacing that of any
        // link inside the label. They are added as text items, so emphasis around the link can
        // still style them.
        for (auto run : inlineMarkdown(text.substr(at + 1, close - at - 1))) {
            run.link = destination;
            items.push_back({std::move(run)});
        }
        return i + 1;
    }

    // Decides from the neighbouring characters whether a run may open or close emphasis. In "a *
    // b" there is space on both sides, so it can do neither and stays a star.
    void delimiterRun(std::size_t at, std::size_t end) {
        char32_t before = scalarBefore(text, at), after = scalarAt(text, end);
        bool left = !isMarkdownSpace(after) && (!isMarkdownPunctuation(after) || isMarkdownSpace(before) ||
                                                isMarkdownPunctuation(before));
        bool right = !isMarkdownSpace(before) && (!isMarkdownPunctuation(before) || isMarkdownSpace(after) ||
                                                  isMarkdownPunctuation(after));
        Item item{StyledRun{.text = std::string(text.substr(at, end - at))}, text[at], int(end - at),
                  int(end - at)};
        if (text[at] == '*') {
            item.canOpen = left;
            item.canClose = right;
        } else {
            // An underscore inside a word does neither: in "snake_case" the run touches letters on
            // both sides, so both flags are false. A star in the same place could do both.
            item.canOpen = left && (!right || isMarkdownPunctuation(before));
            item.canClose = right && (!left || isMarkdownPunctuation(after));
        }
        items.push_back(std::move(item));
    }

    void scan() {
        // The start of the text not yet added. It has to be flushed before another item is added,
        // or the items would get out of order.
        std::size_t plain = 0;
        auto flush = [&](std::size_t upTo) {
            if (upTo > plain) literal(text.substr(plain, upTo - plain));
        };
        for (std::size_t i = 0; i < text.size();) {
            char c = text[i];
            if (c == '\\' && i + 1 < text.size() &&
                isMarkdownPunctuation(static_cast<unsigned char>(text[i + 1]))) {
                flush(i);
                literal(text.substr(i + 1, 1));
                plain = i += 2;
            } else if (c == '`') {
                std::size_t run = text.find_first_not_of('`', i);
                if (run == std::string_view::npos) run = text.size();
                flush(i);
                if (auto end = codeSpan(i, run - i)) {
                    plain = i = *end;
                } else {
                    // The whole run becomes text at once. If only its first backtick did, the
                    // second one in "``a`" would pair with the last and make a code span.
                    literal(text.substr(i, run - i));
                    plain = i = run;
                }
            } else if (c == '[') {
                flush(i);
                if (auto end = link(i)) {
                    plain = i = *end;
                } else {
                    // Only the bracket becomes text; what follows is scanned as usual, so its
                    // emphasis and code still count.
                    literal("[");
                    plain = ++i;
                }
            } else if (c == '*' || c == '_') {
                std::size_t run = text.find_first_not_of(c, i);
                if (run == std::string_view::npos) run = text.size();
                flush(i);
                delimiterRun(i, run);
                plain = i = run;
            } else {
                ++i;
            }
        }
        flush(text.size());
    }

    /// Pairs closers with the nearest fitting opener before them, innermost first.
    void pairDelimiters() {
        for (std::size_t closer = 0; closer < items.size(); ++closer) {
            // One closer can pair several times: in "***a***" the first round uses two characters
            // for strong, the second uses the remaining one for emphasis.
            while (items[closer].delimiter && items[closer].canClose && items[closer].count > 0) {
                auto& close = items[closer];
                std::optional<std::size_t> found;
                for (std::size_t opener = closer; opener-- > 0;) {
                    auto& open = items[opener];
                    if (open.delimiter != close.delimiter || !open.canOpen || open.count == 0) continue;
                    // The rule of three: if either run could both open and close, lengths that add
                    // up to a multiple of three do not pair unless both are multiples of three. In
                    // "*a**b*" the middle run (2) therefore pairs with neither single star (1 + 2
                    // = 3), and the outer stars enclose "a**b".
                    bool oddMatch = (open.canClose || close.canOpen) &&
                                    (open.original + close.original) % 3 == 0 &&
                                    !(open.original % 3 == 0 && close.original % 3 == 0);
                    if (oddMatch) continue;
                    found = opener;
                    break;
                }
                if (!found) break;
                auto& open = items[*found];
                int used = open.count >= 2 && close.count >= 2 ? 2 : 1;
                for (std::size_t i = *found + 1; i < closer; ++i) {
                    if (items[i].delimiter) {
                        // Runs inside the pair stay as plain characters.
                        items[i].run.text = items[i].run.text.substr(0, items[i].count);
                        items[i].delimiter = 0;
                    }
                    (used == 2 ? items[i].run.strong : items[i].run.emphasis) = true;
                }
                open.count -= used;
                close.count -= used;
            }
        }
    }

    std::vector<StyledRun> runs() {
        std::vector<StyledRun> result;
        for (auto& item : items) {
            // Characters left unpaired are written back; a run used up completely becomes empty
            // and is dropped below.
            if (item.delimiter) item.run.text = std::string(item.count, item.delimiter);
            if (item.run.text.empty()) continue;
            auto same = [&](const StyledRun& a) {
                return a.strong == item.run.strong && a.emphasis == item.run.emphasis &&
                       a.code == item.run.code && a.link == item.run.link;
            };
            if (!result.empty() && same(result.back()))
                result.back().text += item.run.text;
            else
                result.push_back(std::move(item.run));
        }
        return result;
    }
};

} // namespace

std::vector<StyledRun> inlineMarkdown(std::string_view text) {
    Parser parser{text, {}};
    parser.scan();
    parser.pairDelimiters();
    return parser.runs();
}

} // namespace fb
