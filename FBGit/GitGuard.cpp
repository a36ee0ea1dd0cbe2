#include "FBGit/GitGuard.hpp"

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBCore/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;
constexpr std::size_t settingsLimit = 65536;

/// Settings git reads as plain values, naming no program, file or folder: a worktree's own settings may
/// hold them whoever wrote them.
const std::vector<std::string> plainSettings = {
    // The sparse-checkout switches.
    "core.sparsecheckout", "core.sparsecheckoutcone", "index.sparse",
    // How files are checked out and compared.
    "core.filemode", "core.ignorecase", "core.precomposeunicode", "core.symlinks", "core.trustctime",
    "core.checkstat", "core.autocrlf", "core.safecrlf", "core.eol",
    // Who commits.
    "user.name", "user.email", "author.name", "author.email", "committer.name", "committer.email"};
/// Settings `git worktree add` never copies into a new worktree's own: it would move where git works.
const std::vector<std::string> neverCopied = {"core.worktree"};

/// The text of a small regular file (never a link, a pipe or a device), trimmed; nothing when unreadable.
std::optional<std::string> readPointer(const fs::path& file) {
    auto text = SafeFile::tryRead(file, pointerLimit);
    if (!text) return std::nullopt;
    return trim(*text);
}

std::optional<fs::path> resolved(const fs::path& base, const std::string& target) {
    std::error_code error;
    fs::path path = fs::canonical(fs::path(target).is_absolute() ? fs::path(target) : base / target, error);
    if (error) return std::nullopt;
    return path;
}

/// The worktree's record in the repository's worktree records, when its pointers lead there and back.
std::optional<fs::path> recordOf(const Worktree& worktree) {
    std::error_code error;
    fs::path common = fs::canonical(
        must({"rev-parse", "--path-format=absolute", "--git-common-dir"}, GitPlace(worktree.repo)), error);
    if (error) return std::nullopt;
    auto record = worktreeRecord(worktree.path);
    if (!record || record->parent_path().parent_path() != common) return std::nullopt;
    return record;
}

/// The text of a regular file of at most `limit` bytes, read through the safe opener; nothing when it is
/// missing, and "" flagged by `refused` when it is anything else.
std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit, bool& refused) {
    try {
        return SafeFile::read(file, limit);
    } catch (const FileRefused& error) {
        refused = error.why != FileRefusal::missing;
        return refused ? std::optional<std::string>("") : std::nullopt;
    }
}

struct Setting {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Setting&) const = default;
};

template <class Item> bool contains(const std::vector<Item>& list, const Item& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// The settings in the text of a settings file, as git reads them; none when git cannot read it.
std::optional<std::vector<Setting>> settingsIn(const std::string& text) {
    ProcessOutput listed = run({"config", "--file", "-", "--no-includes", "--list", "-z"},
                               GitPlace("/", true), {}, defaultTimeout, Bytes(text.begin(), text.end()));
    if (!listed.ok()) return std::nullopt;
    std::vector<Setting> settings;
    for (const std::string& entry : pieces(listed.text(), '\0')) {
        auto split = entry.find('\n');
        if (split == std::string::npos)
            settings.push_back({entry, std::nullopt});
        else
            settings.push_back({entry.substr(0, split), entry.substr(split + 1)});
    }
    return settings;
}

/// The own settings of the user's checkout the worktree was made from: what git copied into the
/// worktree's own settings when it made it. Out of the agent's reach.
std::vector<Setting> usersOwnSettings(const Worktree& worktree) {
    ProcessOutput file = run({"rev-parse", "--path-format=absolute", "--git-path", "config.worktree"},
                             GitPlace(worktree.repo));
    if (!file.ok()) return {};
    auto text = SafeFile::tryRead(trim(file.text()), settingsLimit);
    if (!text) return {};
    return settingsIn(*text).value_or(std::vector<Setting>());
}

/// An include whose path is relative reads a file beside the settings that name it: in a worktree's own Git
/// folder, the agent's file, whatever the user's own include of that name reads.
bool includesBesideIt(const Setting& setting) {
    bool include = setting.name == "include.path" ||
                   (setting.name.starts_with("includeif.") && setting.name.ends_with(".path"));
    return include &&
           !(setting.value && (setting.value->starts_with('/') || setting.value->starts_with('~')));
}

/// A worktree's own settings (config.worktree, read by git when the repository turns them on) are written
/// where the agent may write. Those git copied from the user's checkout are the user's, and plain values
/// are harmless; any other could run a program or move where git works. Gives the names of those.
std::vector<std::string> refusedSettings(const Worktree& worktree, const fs::path& record) {
    bool unreadable = false;
    auto text = readSmallFile(record / "config.worktree", settingsLimit, unreadable);
    if (!text) return {};
    auto own = unreadable ? std::nullopt : settingsIn(*text);
    if (!own) return {"config.worktree"};
    std::optional<std::vector<Setting>> users;
    std::vector<std::string> refused;
    for (const Setting& setting : *own) {
        if (contains(plainSettings, setting.name) || contains(refused, setting.name)) continue;
        if (!contains(neverCopied, setting.name) && !includesBesideIt(setting)) {
            if (!users) users = usersOwnSettings(worktree);
            if (contains(*users, setting)) continue;
        }
        refused.push_back(setting.name);
    }
    return refused;
}

/// The first of the files git opens to read ignore rules and attributes that is not a plain file; none
/// when all are plain or missing. A pipe or socket there would hold git in its open(); git does not follow
/// links to the worktree's own ones.
std::optional<fs::path> specialReadFile(const fs::path& worktree, const fs::path& common) {
    auto plain = [](const fs::path& file, bool followsLinks) {
        std::error_code error;
        fs::file_status status = followsLinks ? fs::status(file, error) : fs::symlink_status(file, error);
        fs::file_type type = status.type();
        return type == fs::file_type::not_found || type == fs::file_type::regular ||
               (!followsLinks && type == fs::file_type::symlink);
    };
    for (const fs::path& file : {worktree / ".gitattributes", worktree / ".gitignore"})
        if (!plain(file, false)) return file;
    for (const fs::path& file : {common / "info" / "attributes", common / "info" / "exclude"})
        if (!plain(file, true)) return file;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> verifiedRecord(const Worktree& worktree) {
    // Found from the files alone: no git runs (it would refuse a link the agent left where git reads).
    auto record = worktreeRecord(worktree.path);
    auto records = worktreeRecords(worktree.repo);
    std::error_code error;
    if (!record || !records || fs::canonical(*records, error) != record->parent_path() || error)
        return std::nullopt;
    auto named = readPointer(*record / "gitdir");
    if (!named) return std::nullopt;
    fs::path file = fs::path(*named).is_absolute() ? fs::path(*named) : *record / *named;
    if (!fs::equivalent(file, fs::path(worktree.path) / ".git", error) || error) return std::nullopt;
    return record;
}

std::optional<fs::path> pointedFolder(std::string_view pointer, const fs::path& folder) {
    constexpr std::string_view tag = "gitdir: ";
    while (pointer.ends_with('\n') || pointer.ends_with('\r'))
        pointer.remove_suffix(1);
    if (!pointer.starts_with(tag) || pointer.size() == tag.size()) return std::nullopt;
    fs::path target(pointer.substr(tag.size()));
    return target.is_absolute() ? target : folder / target;
}

std::optional<fs::path> worktreeRecord(const fs::path& folder) {
    auto pointer = SafeFile::tryRead(folder / ".git", pointerLimit);
    auto target = pointer ? pointedFolder(*pointer, folder) : std::nullopt;
    std::error_code error;
    auto record = target ? std::optional(fs::canonical(*target, error)) : std::nullopt;
    if (error) return std::nullopt;
    if (!record || record->parent_path().filename() != "worktrees") return std::nullopt;
    fs::path common = record->parent_path().parent_path();
    auto commonLink = readPointer(*record / "commondir");
    if (!commonLink || resolved(*record, *commonLink) != common) return std::nullopt;
    return record;
}

GitPlace enter(const Worktree& worktree) {
    auto record = recordOf(worktree);
    HostError moved("This worktree no longer points at its repository and branch: " + worktree.path);
    if (!record) throw moved;
    // Its own Git folder (the record) is the agent's to write but for its pointers, which the cage pins.
    checkGitFolder(*record);
    if (readPointer(*record / "HEAD") != "ref: refs/heads/" + worktree.branch) throw moved;
    if (auto special = specialReadFile(worktree.path, record->parent_path().parent_path()))
        throw HostError("A file Git reads in this worktree is a pipe or another special file, so Fern Bright "
                        "runs no git in it: " +
                        special->string());
    if (auto refused = refusedSettings(worktree, *record); !refused.empty()) {
        throw HostError("This worktree has Git settings of its own that could run programs, so Fern Bright "
                        "runs no git in it: " +
                        worktree.path + " (" + joined(refused, ", ") + ")");
    }
    return GitPlace(worktree.path, true);
}

} // namespace fb::Git
