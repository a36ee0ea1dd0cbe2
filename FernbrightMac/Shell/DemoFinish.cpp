/*
 * Ends the walk and clears away what it made. capture calls saveState before the demo is set up
 * and hands the result to finish after the last shot. finish stops the work and shuts the engine
 * down before it deletes the demo folder through removeFolder, which works on open directory
 * descriptors and first checks that the folder is still the one makeDemoFolder recorded. setUp
 * uses removeFolder too, when the engine takes no project.
 */
#include "DemoFinish.hpp"

#include "Demo.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"

#include <QSettings>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb::Demo {

namespace {

/// A folder opened without following a link; closed with it.
class OpenFolder {
public:
    // When name itself is a link, O_NOFOLLOW makes the open fail and fd is negative; callers check
    // for that before they use it.
    OpenFolder(int parent, const char* name)
        : fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    /// The names it holds, read before any is removed.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
        // fd stays open for the calls in empty.
        const int copy = ::dup(fd);
        if (copy < 0) return found;
        DIR* listing = ::fdopendir(copy);
        if (!listing) {
            ::close(copy);
            return found;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") found.push_back(name);
        }
        ::closedir(listing);
        return found;
    }

    const int fd;
};

/// Removes everything in the folder, depth first; false when anything stayed.
bool empty(const OpenFolder& folder) {
    bool all = true;
    for (const auto& name : folder.names()) {
        struct stat entry {};
        // The link itself is examined, not its target, so a link to a folder is unlinked like a
        // file and never entered.
        if (::fstatat(folder.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            OpenFolder inner(folder.fd, name.c_str());
            // The recursive call stands before all in the condition, so a subfolder is still
            // cleared after an earlier entry has failed.
            all = inner.fd >= 0 && empty(inner) && all;
        }
        all = ::unlinkat(folder.fd, name.c_str(), S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0) == 0 && all;
    }
    return all;
}

} // namespace

Saved saveState(const AppModel& model) {
    Saved saved;
    if (auto* window = mainWindow()) saved.frame = window->geometry();
    saved.mode = model.mode();
    return saved;
}

bool removeFolder(const MadeFolder& made) {
    const auto name = made.path.filename();
    OpenFolder parent(AT_FDCWD, made.path.parent_path().c_str());
    if (parent.fd < 0 || name.empty()) return false;
    {
        OpenFolder folder(parent.fd, name.c_str());
        struct stat found {};
        // A folder or link put at the same path since has another device or inode number, and
        // nothing in it is touched.
        if (folder.fd < 0 || ::fstat(folder.fd, &found) != 0 || found.st_dev != made.device ||
            found.st_ino != made.inode)
            return false;
        if (!empty(folder)) return false;
    }
    return ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0;
}

std::string missingList(const std::vector<std::string>& texts) {
    std::string list;
    for (const auto& text : texts) {
        // Comparing addresses rather than contents finds the first element even when texts are
        // empty or equal. The texts "a", line feed, "b" as one and "c" as the next give the line
        // a\nb, then the line c.
        if (&text != &texts.front()) list += '\n';
        for (char c : text)
            if (c == '\n')
                list += "\\n";
            else
                list += c;
    }
    return list + '\n';
}

std::optional<std::string> missingListName(AppLanguage language) {
    if (language == AppLanguage::english) return std::nullopt;
    return "missing-strings-" + std::string(language == AppLanguage::korean ? "ko" : "ja") + ".txt";
}

asio::awaitable<void> finish(AppModel& model, const Workspace& workspace, const std::filesystem::path& folder,
                             const Saved& saved) {
    Theme::shared().setAppearance(Appearance::dark);
    CommandOp stop{CommandOp::stopAll{}};
    co_await model.perform(std::move(stop));
    // The engine goes first because its worktrees lie inside the demo folder that the next step
    // removes.
    co_await model.shutdownEmbedded();
    removeFolder(workspace.folder);
    // Ends the display of the demo folder as "~" that setUp began.
    showAsHome({});
    if (auto* window = mainWindow(); window && saved.frame) window->setGeometry(*saved.frame);
    model.setMode(saved.mode);
    auto& localizer = Localizer::shared();
    // English has no list name, so nothing is written for it.
    if (auto name = missingListName(localizer.language())) {
        try {
            writeAtomically(folder / *name, missingList(localizer.missing(localizer.language())));
        } catch (const HostError&) {
            // The pictures stand without the list.
        }
    }
    QSettings().sync();
}

} // namespace fb::Demo
