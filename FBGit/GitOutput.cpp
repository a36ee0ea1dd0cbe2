/*
 * Turns the bytes git prints into strings and records, and makes file names fit to show. The
 * record parsers cut the output at its NULs and then walk the pieces by index, since one entry
 * spans one, two or three of them. Input that does not fit is skipped or ends the walk, with no
 * error raised. Records hold their own copies, while `fields` and `printed` return views that must
 * not outlive the bytes they were given. Paths in records stay as git's bytes; making them
 * showable is a separate step for the caller.
 */
#include "FBGit/GitOutput.hpp"

#include "FBCore/Unicode.hpp"

#include <unicode/utf8.h>

#include <charconv>

namespace fb::Git {

// The loop stops one piece short of `limit`, so the final push takes whatever is left, separators
// included: "a,b,c,d" cut at commas with a limit of 3 gives "a", "b" and "c,d". Empty text gives
// one empty piece, never an empty list.
std::vector<std::string_view> fields(std::string_view text, char separator, std::size_t limit) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < limit) {
        std::size_t end = text.find(separator);
        if (end == std::string_view::npos) break;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    out.push_back(text);
    return out;
}

std::string_view printed(const ProcessOutput& output) {
    return {reinterpret_cast<const char*>(output.stdout.data()), output.stdout.size()};
}

std::string trim(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
}

std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> out;
    for (std::string_view piece : fields(text, separator))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

std::vector<std::string> shownNames(std::vector<std::string> names) {
    for (std::string& name : names)
        name = shownName(name);
    return names;
}

std::vector<std::string> shownNames(std::string_view text) {
    return shownNames(pieces(text, '\0'));
}

// "R100", "old", "new" becomes status "R100", path "new", oldPath "old", and the walk moves on by
// three; "M", "a" moves it by two. An entry cut off at the end is dropped and those before it are
// kept.
std::vector<NameStatus> nameStatus(std::string_view output) {
    std::vector<std::string> parts = pieces(output, '\0');
    std::vector<NameStatus> entries;
    for (std::size_t i = 0; i < parts.size();) {
        const std::string& status = parts[i];
        if (status.starts_with('R') || status.starts_with('C')) {
            if (i + 2 >= parts.size()) break;
            entries.push_back({status, parts[i + 2], parts[i + 1]});
            i += 3;
        } else {
            if (i + 1 >= parts.size()) break;
            entries.push_back({status, parts[i + 1], {}});
            i += 2;
        }
    }
    return entries;
}

std::vector<NameStatus> rawStatus(std::string_view output) {
    std::vector<std::string> parts = pieces(output, '\0');
    std::vector<NameStatus> entries;
    for (std::size_t i = 0; i < parts.size();) {
        std::vector<std::string_view> head = fields(parts[i], ' ');
        // A piece that is no header is stepped over alone, so the walk picks up again at the next
        // header.
        if (!parts[i].starts_with(':') || head.size() != 5) {
            ++i;
            continue;
        }
        NameStatus entry{std::string(head[4]),
                         {},
                         {},
                         std::string(head[0].substr(1)),
                         std::string(head[1]),
                         std::string(head[2]),
                         std::string(head[3])};
        // A rename at index 0 has its old path at 1 and its new path at 2, so the next header is
        // at 3; with one path it is at 2.
        std::size_t paths = entry.status.starts_with('R') || entry.status.starts_with('C') ? 2 : 1;
        if (i + paths >= parts.size()) break;
        entry.path = parts[i + paths];
        if (paths == 2) entry.oldPath = parts[i + 1];
        entries.push_back(std::move(entry));
        i += paths + 1;
    }
    return entries;
}

std::vector<NumStat> numStat(std::string_view output) {
    std::vector<std::string_view> parts = fields(output, '\0');
    std::vector<NumStat> entries;
    // `fields` keeps the empty piece after the last NUL, and that piece ends the walk.
    for (std::size_t i = 0; i < parts.size() && !parts[i].empty();) {
        // The limit of 3 leaves any tab inside the path alone.
        std::vector<std::string_view> counts = fields(parts[i], '\t', 3);
        if (counts.size() != 3) {
            ++i;
            continue;
        }
        NumStat entry{std::string(counts[0]), std::string(counts[1]), std::string(counts[2])};
        if (!entry.path.empty()) {
            ++i;
        } else if (i + 2 < parts.size()) {
            // A rename or copy: the old and the new path follow as pieces of their own.
            entry.path = parts[i + 2];
            i += 3;
        } else {
            // The paths of this rename are cut off: its counts are kept with an empty path, and
            // the walk ends.
            i = parts.size();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string quoted(std::string_view name, bool escapeNonUTF8) {
    static constexpr std::string_view named = "abtnvfr"; // for 7 to 13
    // Always three digits, so a digit that follows in the name cannot be read as part of the
    // escape: 0x1b gives \033 and 0xff gives \377.
    auto octal = [](unsigned char c) {
        return std::string{'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7))};
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    auto length = static_cast<std::int32_t>(name.size());
    std::string text;
    bool escaped = false;
    for (std::int32_t i = 0; i < length;) {
        std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one whole character and makes `c` negative when the bytes are malformed.
        // Without `escapeNonUTF8` such bytes match none of the escaping branches and are copied
        // unchanged by the last one.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 && escapeNonUTF8) {
            for (std::int32_t at = start; at < i; ++at)
                text += octal(bytes[at]);
        } else if (c == '"' || c == '\\') {
            text += {'\\', static_cast<char>(c)};
        } else if (c >= 7 && c <= 13) {
            // A line feed is 10, so index 3 gives 'n'.
            text += {'\\', named[static_cast<std::size_t>(c - 7)]};
        } else if ((c >= 0 && c < 0x20) || c == 0x7f) {
            text += octal(static_cast<unsigned char>(c));
        } else {
            text.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            // Skips the flag below, so a name copied throughout comes back without quotes.
            continue;
        }
        escaped = true;
    }
    return escaped ? "\"" + text + "\"" : std::string(name);
}

// A leading double quote always forces quoting, so a file really named "a" with its quotes cannot
// be mistaken for a quoted form of another name.
std::string shownName(std::string_view name) {
    if (!name.starts_with('"') && unicode::isValidUTF8(name)) return std::string(name);
    return quoted(name, true);
}

// The whole text must be the number: "12" gives 12, while "-" for a binary file, "12a", an empty
// text and a value too large for 64 bits all give 0.
std::int64_t count(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

} // namespace fb::Git
