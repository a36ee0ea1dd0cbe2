#include "FBGit/GitOutput.hpp"

#include "FBCore/Unicode.hpp"

#include <charconv>

namespace fb::Git {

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

std::string trim(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
}

std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> out;
    for (std::string_view piece : fields(text, separator))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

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
    for (std::size_t i = 0; i < parts.size() && !parts[i].empty();) {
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
            i = parts.size();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::int64_t count(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

} // namespace fb::Git
