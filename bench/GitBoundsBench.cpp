// What the engine's git costs where a task's files are hostile or huge: the peak resident size of the gits
// that save a result whose worktree's Git folder has a link to /dev/zero (or an endless regular file) where
// git reads a file, the time of the review diff of a commit adding four 300 MB text files, and that of a
// one-line change in a 20 MB text file, whose patch is shown; and the save and the review of a task that
// regenerates two 20 MB data files (2.5 million lines drawn from six JSON lines, which git's diff takes about
// a minute each to compare), changes one line of a 20 MB text file and writes a small file; and the review
// of changes whose files git compares slowly beside one it compares quickly: 8 and 24 regenerated data
// files of 0.9 MB with two lines removed from a small file, and six regenerated 2.1 MB data files before a
// 2.1 MB text file with a one-line change, which must be counted and shown whatever the others cost; five
// 1.1 MB text files and four regenerated 1.7 MB data files before a 2.6 MB text file with a one-line change,
// likewise; changes users make every day (300 files of 70 KB, 2,000 small files, 1,000 changed and 1,000
// new, a one-line change in 20 MB of text, six fast files beside four slow ones), each file of which must be
// counted and shown; two 128 KB files rewritten whole, the second of which must show its patch to its own
// limit; how long a second project's review waits on the one Git queue behind the save, or the live diff,
// of a task whose agent left a sparse file of 400 GB; and beside the save, or the live diff, of a task whose
// caged agent (run in the real cage) left a 4 GB reflog in its Git folder, loose objects of 4 GB zero blobs
// in its object folder, or a 4 GiB file hidden by a flag in its index; and how long a second project's
// review waits beside the regenerated task's save, its review, or its live diff asked again and again.

#include "AppBenchSupport.hpp"

#include "FBAgents/Cage.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBGit/GitBranchStates.hpp"
#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"
// Before the caged session's Git folder and objects were its own, the engine took its objects in.
#if __has_include("FBGit/GitObjects.hpp")
#include "FBGit/GitObjects.hpp"
#define FB_BENCH_OBJECT_INTAKE 1
#endif

// Since comparisons run beside the Git queue, a live diff stages on the queue into an index of its own.
#if __has_include("FBGit/GitLiveIndex.hpp")
#include "FBGit/GitLiveIndex.hpp"
#define FB_BENCH_LANES 1
#endif

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace fb::bench {
namespace {

/// Runs `body` in a child process; gives the largest peak resident size of the processes it waited for
/// (its gits), in bytes.
template <class Body> double childrensPeak(Body body) {
    int pipe[2];
    if (::pipe(pipe) != 0) std::abort();
    pid_t child = ::fork();
    if (child == 0) {
        body();
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        double peak = static_cast<double>(usage.ru_maxrss) * 1024;
        [[maybe_unused]] auto written = ::write(pipe[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double peak = 0;
    if (::read(pipe[0], &peak, sizeof peak) != sizeof peak) std::abort();
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}

/// A task's worktree on its own branch whose Git folder the agent changed by `plant` (given the folder),
/// saved as the engine saves a result.
void savePlanted(benchmark::State& state, void (*plant)(const fs::path& record)) {
    fs::path root = scratch("git-planted");
    fs::path repo = makeRepository(root);
    Worktree worktree{repo.string(), (root / "trees" / "task").string(), "fern/task"};
    Git::addWorktree(worktree.repo, worktree.path, worktree.branch, head(repo));
    std::ofstream(fs::path(worktree.path) / "notes.txt") << "notes\n";
    fs::path record = repo / ".git" / "worktrees" / "task";
    fs::create_directories(record / "rebase-merge");
    plant(record);
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        double peak = childrensPeak([&] {
            try {
                Git::snapshot(worktree, "Fern Bright: bench");
            } catch (const std::exception&) {
                // Refused or failed: what it cost is the figure.
            }
        });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        state.counters["gitPeakRSS"] = peak;
    }
}

void plantedLink(benchmark::State& state) {
    savePlanted(state, [](const fs::path& record) {
        fs::create_symlink("/dev/zero", record / "rebase-merge" / "head-name");
    });
}
BENCHMARK(plantedLink)
    ->Name("git/planted-link-peak")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The same with a regular file of 64 GB that holds nothing (sparse), which no check of file types refuses.
void plantedEndlessFile(benchmark::State& state) {
    savePlanted(state, [](const fs::path& record) {
        fs::path file = record / "rebase-merge" / "head-name";
        std::ofstream(file).close();
        fs::resize_file(file, std::uintmax_t(64) << 30);
    });
}
BENCHMARK(plantedEndlessFile)
    ->Name("git/planted-sparse-peak")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The engine's review diff of a commit that adds four files of 300 MB of text, with its own limits.
void reviewDiffOfLargeFiles(benchmark::State& state) {
    fs::path root = scratch("git-large-diff");
    fs::path repo = makeRepository(root);
    // Named copies, not bindings: clang 14 cannot capture a structured binding in a lambda.
    const auto commits = commitLargeFiles(repo);
    const std::string base = commits.first, result = commits.second;
    settle();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        double peak = childrensPeak([&] {
            auto files = Git::diff(GitPlace(repo.string()), base, result, 300, 160'000, 2'400'000);
            if (files.size() != 4) std::abort();
        });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        state.counters["gitPeakRSS"] = peak;
    }
}
BENCHMARK(reviewDiffOfLargeFiles)
    ->Name("git/review-diff-4x300MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The engine's review diff of a one-line change in the middle of a 20 MB text file: git diffs the file
/// whole, and its short patch is shown.
void reviewDiffOfOneLineInLargeFile(benchmark::State& state) {
    fs::path root = scratch("git-one-line");
    fs::path repo = makeRepository(root);
    std::string text = prose(20'000'000);
    std::ofstream(repo / "large.txt", std::ios::binary) << text;
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "large"});
    std::string base = head(repo);
    std::size_t middle = text.find('\n', text.size() / 2) + 1;
    text.insert(middle, "One line more.\n");
    std::ofstream(repo / "large.txt", std::ios::binary) << text;
    git(repo, {"commit", "-q", "-a", "-m", "one line"});
    std::string result = head(repo);
    settle();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        double peak = childrensPeak([&] {
            auto files = Git::diff(GitPlace(repo.string()), base, result, 300, 160'000, 2'400'000);
            if (files.size() != 1 || files[0].truncated ||
                files[0].patch.find("+One line more.") == std::string::npos)
                std::abort();
        });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        state.counters["gitPeakRSS"] = peak;
    }
}
BENCHMARK(reviewDiffOfOneLineInLargeFile)
    ->Name("git/review-diff-1-line-in-20MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// `lines` lines each drawn from six short JSON lines, about 8.5 bytes a line.
std::string drawnLines(int lines, std::uint32_t seed) {
    static const std::array<std::string_view, 6> choices = {R"({"a":1})",  R"({"b":2})",  R"({"c":3})",
                                                            R"({"id":1})", R"({"ok":0})", R"({"x":[]})"};
    std::string text;
    text.reserve(std::size_t(lines) * 9);
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += choices[(seed >> 16) % choices.size()];
        text += '\n';
    }
    return text;
}

/// A task's worktree whose agent regenerated two data files, changed one line of a large text file and
/// wrote a small one; saved by the first benchmark that needs it.
struct Regenerated {
    fs::path repo;
    Worktree worktree;
    std::string base;
    std::string saved;
};

Regenerated& regenerated() {
    static Regenerated made = [] {
        Regenerated task;
        fs::path root = scratch("git-regenerated");
        task.repo = makeRepository(root);
        std::string text = prose(20'000'000);
        std::ofstream(task.repo / "data-1.jsonl", std::ios::binary) << drawnLines(2'500'000, 1);
        std::ofstream(task.repo / "data-2.jsonl", std::ios::binary) << drawnLines(2'500'000, 2);
        std::ofstream(task.repo / "large.txt", std::ios::binary) << text;
        git(task.repo, {"add", "-A"});
        git(task.repo, {"commit", "-q", "-m", "data"});
        task.base = head(task.repo);
        task.worktree = {task.repo.string(), (root / "trees" / "task").string(), "fern/task"};
        Git::addWorktree(task.worktree.repo, task.worktree.path, task.worktree.branch, task.base);
        fs::path tree = task.worktree.path;
        std::ofstream(tree / "data-1.jsonl", std::ios::binary) << drawnLines(2'500'000, 3);
        std::ofstream(tree / "data-2.jsonl", std::ios::binary) << drawnLines(2'500'000, 4);
        text.insert(text.find('\n', text.size() / 2) + 1, "One line more.\n");
        std::ofstream(tree / "large.txt", std::ios::binary) << text;
        std::ofstream(tree / "small.txt") << "small\n";
        settle();
        return task;
    }();
    return made;
}

/// The engine's save of that task: the snapshot commit and its counts.
void saveRegenerated(benchmark::State& state) {
    Regenerated& task = regenerated();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        std::vector<std::string> uncounted;
        task.saved = Git::snapshot(task.worktree, "Fern Bright: bench");
        ResultInfo result = Git::stat(GitPlace(task.repo.string()), task.base, task.saved, &uncounted);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (result.files != 4) std::abort();
        state.counters["uncounted"] = static_cast<double>(uncounted.size());
    }
}
BENCHMARK(saveRegenerated)
    ->Name("git/save-regenerated-2x20MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The engine's review diff of the saved result: the small file's patch and the one-line change shown.
void reviewRegenerated(benchmark::State& state) {
    Regenerated& task = regenerated();
    if (task.saved.empty()) task.saved = Git::snapshot(task.worktree, "Fern Bright: bench");
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto files = Git::diff(GitPlace(task.repo.string()), task.base, task.saved, 300, 160'000, 2'400'000);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        double uncounted = 0;
        for (const FileDiff& file : files) {
            uncounted += file.uncounted ? 1 : 0;
            bool shown = file.path == "small.txt" ? file.patch == "@@ -0,0 +1 @@\n+small\n"
                         : file.path == "large.txt"
                             ? !file.truncated && file.patch.find("+One line more.") != std::string::npos
                             : true;
            if (!shown) std::abort();
        }
        if (files.size() != 4) std::abort();
        state.counters["uncounted"] = uncounted;
    }
}
BENCHMARK(reviewRegenerated)
    ->Name("git/review-regenerated-2x20MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A repository whose last commit changes what `write` writes: its files before (false) and after (true).
struct Shape {
    fs::path repo;
    std::string base;
    std::string head;
};

Shape commitShape(const char* name, void (*write)(const fs::path& repo, bool after)) {
    Shape shape;
    shape.repo = makeRepository(scratch(name));
    for (bool after : {false, true}) {
        write(shape.repo, after);
        git(shape.repo, {"add", "-A"});
        git(shape.repo, {"commit", "-q", "-m", after ? "changed" : "base"});
        (after ? shape.head : shape.base) = head(shape.repo);
    }
    // The engine's gits find the user's login PATH once, which must not count for the first row timed.
    Subprocess::loginPath();
    settle();
    return shape;
}

/// A file counted with its patch whole.
bool whole(const FileDiff& file) {
    return !file.uncounted && !file.truncated && !file.patch.empty();
}

/// The engine's review diff of the shape with its own limits; `shown` must be counted and its patch as
/// `expected` says (whole unless told otherwise). Counts the files left not counted and those without their
/// whole patch.
void reviewShape(benchmark::State& state, const Shape& shape, const std::string& shown,
                 bool (*expected)(const FileDiff&) = whole) {
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto files =
            Git::diff(GitPlace(shape.repo.string()), shape.base, shape.head, 300, 160'000, 2'400'000);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        double uncounted = 0, unshown = 0;
        for (const FileDiff& file : files) {
            uncounted += file.uncounted ? 1 : 0;
            unshown += file.truncated ? 1 : 0;
            if (file.path == shown && !expected(file)) std::abort();
        }
        state.counters["files"] = static_cast<double>(files.size());
        state.counters["uncounted"] = uncounted;
        state.counters["notWhole"] = unshown;
    }
}

/// `count` regenerated data files of 0.9 MB (105,000 lines drawn from six) and a small file that loses two
/// of its ten lines.
template <int count> void writeRegeneratedSmall(const fs::path& repo, bool after) {
    for (int i = 0; i < count; ++i)
        std::ofstream(repo / ("data-" + std::to_string(i) + ".jsonl"), std::ios::binary)
            << drawnLines(105'000, static_cast<std::uint32_t>(i + (after ? 1000 : 1)));
    std::ofstream small(repo / "small.txt");
    for (int i = 0; i < 10; ++i)
        if (!after || (i != 3 && i != 4)) small << "line " << i << "\n";
}

void reviewRegeneratedSmall8(benchmark::State& state) {
    static const Shape shape = commitShape("git-regenerated-8", writeRegeneratedSmall<8>);
    reviewShape(state, shape, "small.txt");
}
BENCHMARK(reviewRegeneratedSmall8)
    ->Name("git/review-regenerated-8x0.9MB-small-edit")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reviewRegeneratedSmall24(benchmark::State& state) {
    static const Shape shape = commitShape("git-regenerated-24", writeRegeneratedSmall<24>);
    reviewShape(state, shape, "small.txt");
}
BENCHMARK(reviewRegeneratedSmall24)
    ->Name("git/review-regenerated-24x0.9MB-small-edit")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// Six regenerated data files of 2.1 MB first in git's order, then a 2.1 MB text file with a one-line change.
void writeSlowBeforeFast(const fs::path& repo, bool after) {
    for (int i = 0; i < 6; ++i)
        std::ofstream(repo / ("data-" + std::to_string(i) + ".jsonl"), std::ios::binary)
            << drawnLines(245'000, static_cast<std::uint32_t>(i + (after ? 1000 : 1)));
    std::string text = prose(2'100'000);
    if (after) text.insert(text.find('\n', text.size() / 2) + 1, "One line more.\n");
    std::ofstream(repo / "z-fast.txt", std::ios::binary) << text;
}

void reviewSlowBeforeFast(benchmark::State& state) {
    static const Shape shape = commitShape("git-slow-before-fast", writeSlowBeforeFast);
    reviewShape(state, shape, "z-fast.txt");
}
BENCHMARK(reviewSlowBeforeFast)
    ->Name("git/review-6-slow-before-1-fast-2.1MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// About `bytes` of numbered lines, each its own, with one line more in the middle when `after`: git
/// compares two such files in a few hundredths of a second a megabyte.
std::string numberedLines(std::size_t bytes, bool after) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        if (after && text.size() >= bytes / 2) {
            text += "One line more.\n";
            after = false;
        }
        text += "line " + std::to_string(i) + " of a text file that git compares quickly\n";
    }
    return text;
}

/// Five 1.1 MB text files and four regenerated 1.7 MB data files (about a second each for git), each with
/// its change, then a 2.6 MB text file with a one-line change.
void writeFastThenSlow(const fs::path& repo, bool after) {
    for (int i = 0; i < 5; ++i)
        std::ofstream(repo / ("fast-" + std::to_string(i) + ".txt"), std::ios::binary)
            << numberedLines(1'100'000, after);
    for (int i = 0; i < 4; ++i)
        std::ofstream(repo / ("slow-" + std::to_string(i) + ".jsonl"), std::ios::binary)
            << drawnLines(200'000, static_cast<std::uint32_t>(i + (after ? 1000 : 1)));
    std::ofstream(repo / "z-fast.txt", std::ios::binary) << numberedLines(2'600'000, after);
}

void reviewFastThenSlow(benchmark::State& state) {
    static const Shape shape = commitShape("git-fast-then-slow", writeFastThenSlow);
    reviewShape(state, shape, "z-fast.txt");
}
BENCHMARK(reviewFastThenSlow)
    ->Name("git/review-5-fast-4-slow-then-1-fast-2.6MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// Changes users make every day, each of whose files git compares in its own time: the review's counts
/// (`counted` of `files`, `whole` patches) and the save's (`saveCounted` of `saveFiles`).
void ordinaryShape(benchmark::State& state, const Shape& shape) {
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto files =
            Git::diff(GitPlace(shape.repo.string()), shape.base, shape.head, 300, 160'000, 2'400'000);
        double reviewed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        double counted = 0, patched = 0;
        for (const FileDiff& file : files) {
            counted += file.uncounted ? 0 : 1;
            patched += !file.uncounted && !file.truncated && !file.patch.empty() ? 1 : 0;
        }
        auto saving = std::chrono::steady_clock::now();
        std::vector<std::string> uncounted;
        ResultInfo saved = Git::stat(GitPlace(shape.repo.string()), shape.base, shape.head, &uncounted);
        double save = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
        state.SetIterationTime(reviewed);
        state.counters["files"] = static_cast<double>(files.size());
        state.counters["counted"] = counted;
        state.counters["whole"] = patched;
        state.counters["saveFiles"] = static_cast<double>(saved.files);
        state.counters["saveCounted"] =
            static_cast<double>(saved.files) - static_cast<double>(uncounted.size());
        state.counters["saveSeconds"] = save;
    }
}

/// `count` numbered lines after `prefix`: git compares two such files quickly.
std::string prefixed(int count, const std::string& prefix) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

/// 300 files of 70 KB, each with one line changed.
void write300Medium(const fs::path& repo, bool after) {
    fs::create_directories(repo / "src");
    for (int i = 0; i < 300; ++i) {
        std::string text = prefixed(2'500, "line of file " + std::to_string(i) + " number");
        if (after) text.replace(text.find("number 1250\n"), 11, "number twelve fifty");
        std::ofstream(repo / "src" / ("file-" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    }
}

/// 2,000 small files, each with a line added.
void write2000Small(const fs::path& repo, bool after) {
    fs::create_directories(repo / "small");
    for (int i = 0; i < 2'000; ++i)
        std::ofstream(repo / "small" / (std::to_string(i) + ".txt")) << prefixed(after ? 31 : 30, "a");
}

/// 1,000 small files with a line changed, and 1,000 new ones.
void write1000And1000New(const fs::path& repo, bool after) {
    fs::create_directories(repo / "old");
    fs::create_directories(repo / "new");
    for (int i = 0; i < 1'000; ++i) {
        std::string text = prefixed(40, "line of " + std::to_string(i));
        if (after) text.replace(text.find(" 20\n"), 3, " twenty");
        std::ofstream(repo / "old" / (std::to_string(i) + ".txt")) << text;
        if (after)
            std::ofstream(repo / "new" / (std::to_string(i) + ".txt"))
                << prefixed(30, "new line of " + std::to_string(i));
    }
}

/// A 20 MB text of tabs, accents and Japanese with one line more in the middle.
void writeOneLineIn20MB(const fs::path& repo, bool after) {
    std::string text = prose(20'000'000);
    if (after) text.insert(text.find('\n', text.size() / 2) + 1, "One line more.\n");
    std::ofstream(repo / "large.txt", std::ios::binary) << text;
}

void ordinary300Medium(benchmark::State& state) {
    static const Shape shape = commitShape("git-ordinary-300", write300Medium);
    ordinaryShape(state, shape);
}
BENCHMARK(ordinary300Medium)
    ->Name("git/ordinary-300x70KB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ordinary2000Small(benchmark::State& state) {
    static const Shape shape = commitShape("git-ordinary-2000", write2000Small);
    ordinaryShape(state, shape);
}
BENCHMARK(ordinary2000Small)
    ->Name("git/ordinary-2000-small")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ordinary1000And1000New(benchmark::State& state) {
    static const Shape shape = commitShape("git-ordinary-1000-new", write1000And1000New);
    ordinaryShape(state, shape);
}
BENCHMARK(ordinary1000And1000New)
    ->Name("git/ordinary-1000-changed-1000-new")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ordinaryOneLineIn20MB(benchmark::State& state) {
    static const Shape shape = commitShape("git-ordinary-20MB", writeOneLineIn20MB);
    ordinaryShape(state, shape);
}
BENCHMARK(ordinaryOneLineIn20MB)
    ->Name("git/ordinary-1-line-in-20MB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ordinaryFastBesideSlow(benchmark::State& state) {
    static const Shape shape = commitShape("git-ordinary-fast-beside-slow", writeFastThenSlow);
    ordinaryShape(state, shape);
}
BENCHMARK(ordinaryFastBesideSlow)
    ->Name("git/ordinary-6-fast-beside-4-slow")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// Two files of 128 KB, each rewritten whole: both patches are longer than the per-file limit.
void writeTwoRewritten(const fs::path& repo, bool after) {
    for (const char* name : {"w.txt", "x.txt"}) {
        std::ofstream file(repo / name);
        for (int i = 0; i < 8'800; ++i)
            file << (after ? "new entry " : "old entry ") << i << "\n";
    }
}

/// Its patch cut at the per-file limit of 160,000 bytes, and marked.
bool cutAtItsLimit(const FileDiff& file) {
    return !file.uncounted && file.truncated && file.patch.size() == 160'000 + std::string_view("\n…").size();
}

void reviewTwoRewritten(benchmark::State& state) {
    static const Shape shape = commitShape("git-two-rewritten", writeTwoRewritten);
    reviewShape(state, shape, "x.txt", cutAtItsLimit);
}
BENCHMARK(reviewTwoRewritten)
    ->Name("git/review-2x128KB-rewritten")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A task's worktree holding a sparse file of 400 GB beside a small new file, and a second project with a
/// saved result to review.
struct BesideSparse {
    Worktree worktree;
    std::string base;
    Shape other;
};

BesideSparse& besideSparse() {
    static BesideSparse made = [] {
        BesideSparse task;
        fs::path root = scratch("git-beside-sparse");
        fs::path repo = makeRepository(root);
        task.base = head(repo);
        task.worktree = {repo.string(), (root / "trees" / "task").string(), "fern/task"};
        Git::addWorktree(task.worktree.repo, task.worktree.path, task.worktree.branch, task.base);
        std::ofstream(fs::path(task.worktree.path) / "small.txt") << "small\n";
        fs::path huge = fs::path(task.worktree.path) / "huge.bin";
        std::ofstream(huge).close();
        fs::resize_file(huge, std::uintmax_t(400) << 30);
        task.other = commitShape("git-beside-sparse-other", writeRegeneratedSmall<0>);
        return task;
    }();
    return made;
}

/// Puts `first` (a task's Git step) on a Git queue and, once it runs, the review of `other`: the time from
/// the review's submission to its answer.
template <class First> void reviewBehind(benchmark::State& state, const Shape& other, First first) {
    for (auto _ : state) {
        GitQueue queue;
        std::promise<void> begun;
        std::thread step([&] {
            queue.call([&] {
                begun.set_value();
                try {
                    first();
                } catch (const std::exception&) {
                    // A failed step holds the queue as long as it ran: that is the figure.
                }
            });
        });
        begun.get_future().wait();
        auto begin = std::chrono::steady_clock::now();
        auto files = queue.call([&] {
            return Git::diff(GitPlace(other.repo.string()), other.base, other.head, 300, 160'000, 2'400'000);
        });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        step.join();
        if (files.empty()) std::abort();
    }
}

/// The same beside the sparse task's Git step.
template <class First> void reviewBeside(benchmark::State& state, First first) {
    BesideSparse& task = besideSparse();
    reviewBehind(state, task.other, [&] { first(task); });
}

void reviewBesideSparseSave(benchmark::State& state) {
    reviewBeside(state, [](BesideSparse& task) {
        // Each iteration saves anew from the base.
        git(task.worktree.path, {"reset", "-q", "--soft", task.base});
        Git::snapshot(task.worktree, "Fern Bright: bench");
    });
}
BENCHMARK(reviewBesideSparseSave)
    ->Name("git/review-beside-sparse-400GB-save")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reviewBesideSparseLiveDiff(benchmark::State& state) {
    reviewBeside(state, [](BesideSparse& task) {
        Git::diff(Git::enter(task.worktree), task.base, std::nullopt, 300, 160'000, 2'400'000);
    });
}
BENCHMARK(reviewBesideSparseLiveDiff)
    ->Name("git/review-beside-sparse-400GB-live-diff")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A task's worktree whose caged agent ran `plant` in it through the real cage, and the second project.
struct Caged {
    Worktree worktree;
    std::string base;
    std::string objects; ///< where the cage put the session's new objects when the engine took them in
    Shape other;
};

Caged cagedPlant(const char* name, const std::string& plant, const std::string& readable = "") {
    Caged task;
    fs::path root = scratch(name);
    fs::path repo = makeRepository(root);
    task.base = head(repo);
    task.worktree = {repo.string(), (root / "trees" / "task").string(), "fern/task"};
    Git::addWorktree(task.worktree.repo, task.worktree.path, task.worktree.branch, task.base);
    std::ofstream(fs::path(task.worktree.path) / "small.txt") << "small\n";
    AgentLaunch launch;
    launch.kind = AgentKind::opencode;
    launch.directory = task.worktree.path;
    launch.branch = task.worktree.branch;
    launch.home = (root / "agents").string();
#ifdef FB_BENCH_OBJECT_INTAKE
    task.objects = (root / "agents" / "objects" / "task").string();
    launch.objects = task.objects;
#endif
    Cage cage = Cage::forTask(launch, {});
    if (!readable.empty()) cage.readable.push_back(readable);
    auto command = cage.wrap("/bin/bash", {"-c", plant});
    auto ran = Subprocess::run(command.executable, command.arguments, task.worktree.path,
                               Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", (root / "home").string()}},
                               std::nullopt, 600);
    if (!ran.ok()) {
        std::fprintf(stderr, "%s", ran.errorText().c_str());
        std::abort();
    }
    task.other = commitShape((std::string(name) + "-other").c_str(), writeRegeneratedSmall<0>);
    return task;
}

/// The review of the second project beside the engine's save of the caged task: its object intake then,
/// its snapshot.
void reviewBesideCagedSave(benchmark::State& state, Caged& task) {
    reviewBehind(state, task.other, [&] {
        Git::clearForeignStates(task.worktree);
#ifdef FB_BENCH_OBJECT_INTAKE
        Git::takeObjects(task.worktree, task.objects);
#endif
        git(task.worktree.path, {"reset", "-q", "--soft", task.base});
        Git::snapshot(task.worktree, "Fern Bright: bench");
    });
}

void reviewBesideCagedReflog(benchmark::State& state) {
    static Caged task = cagedPlant("git-beside-caged-reflog",
                                   "GD=\"$(git rev-parse --absolute-git-dir)\" && mkdir -p \"$GD/logs\" && "
                                   "truncate -s 4G \"$GD/logs/HEAD\"");
    reviewBesideCagedSave(state, task);
}
BENCHMARK(reviewBesideCagedReflog)
    ->Name("git/review-beside-caged-4GB-reflog-save")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reviewBesideCagedObjects(benchmark::State& state) {
    // One zlib stream of a 4 GB blob of zeros (about 4 MB), made once, written as three loose objects.
    static Caged task = [] {
        fs::path zeros = scratch("git-beside-caged-zeros") / "zeros";
        auto made =
            Subprocess::run("/usr/bin/python3",
                            {"-c",
                             "import hashlib, sys, zlib\n"
                             "size = 4 << 30\n"
                             "h = hashlib.sha1(b'blob %d\\0' % size); z = zlib.compressobj(1)\n"
                             "out = open(sys.argv[1], 'wb'); out.write(z.compress(b'blob %d\\0' % size))\n"
                             "chunk = bytes(1 << 24)\n"
                             "for _ in range(size >> 24): h.update(chunk); out.write(z.compress(chunk))\n"
                             "out.write(z.flush()); print(h.hexdigest())\n",
                             zeros.string()},
                            std::nullopt, std::nullopt, std::nullopt, 600);
        if (!made.ok()) std::abort();
        std::string id = made.text().substr(0, 40);
        std::string plant = "O=\"$(git rev-parse --git-path objects)\" && for n in " + id + " aa" +
                            id.substr(2) + " bb" + id.substr(2) + "; do mkdir -p \"$O/${n:0:2}\" && cp " +
                            zeros.string() + " \"$O/${n:0:2}/${n:2}\"; done";
        return cagedPlant("git-beside-caged-objects", plant, zeros.string());
    }();
    reviewBesideCagedSave(state, task);
}
BENCHMARK(reviewBesideCagedObjects)
    ->Name("git/review-beside-caged-4GB-zero-objects-save")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reviewBesideFlaggedLiveDiff(benchmark::State& state) {
    static Caged task = cagedPlant("git-beside-flagged", "truncate -s 4G huge.bin");
    static bool flagged = [] {
        // Outside the cage, as an agent that is not caged sets it in the worktree's own index.
        git(task.worktree.path, {"update-index", "--add", "--cacheinfo",
                                 "100644,e69de29bb2d1d6434b8b29ae775ad8c2e48c5391,huge.bin"});
        git(task.worktree.path, {"update-index", "--skip-worktree", "huge.bin"});
        return true;
    }();
    (void)flagged;
    reviewBehind(state, task.other, [&] {
        Git::diff(Git::enter(task.worktree), task.base, std::nullopt, 300, 160'000, 2'400'000);
    });
}
BENCHMARK(reviewBesideFlaggedLiveDiff)
    ->Name("git/review-beside-skip-worktree-4GiB-live-diff")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// Runs `work` as the engine runs a comparison of two fixed commits or of a live index: beside the Git queue
/// in the repository's lane where the queue has lanes, else on the queue.
template <class F> auto compareAsEngine(GitQueue& queue, const std::string& repo, F& work) {
#ifdef FB_BENCH_LANES
    asio::thread_pool resumed(1);
    return asio::co_spawn(resumed, queue.beside(repo, work), asio::use_future).get();
#else
    (void)repo;
    return queue.call(work);
#endif
}

/// Runs `slow` (a Git step of the regenerated task as the engine schedules it, which calls `started` as its
/// first git starts) on a Git queue, again and again when `repeated`, and once it runs the review of the
/// second project as the engine asks it: the time from the review's ask to its answer.
template <class Slow> void reviewBesideRegenerated(benchmark::State& state, Slow slow, bool repeated) {
    static const Shape other = commitShape("git-beside-regenerated-other", writeRegeneratedSmall<0>);
    Regenerated& task = regenerated();
    if (task.saved.empty()) task.saved = Git::snapshot(task.worktree, "Fern Bright: bench");
    for (auto _ : state) {
        GitQueue queue;
        std::promise<void> begun;
        std::atomic<bool> answered = false;
        std::thread steps([&] {
            bool first = true;
            auto started = [&] {
                if (std::exchange(first, false)) begun.set_value();
            };
            do {
                try {
                    slow(queue, task, started);
                } catch (const std::exception&) {
                    // A failed step holds what it held as long as it ran: that is the figure.
                }
            } while (repeated && !answered);
        });
        begun.get_future().wait();
        auto begin = std::chrono::steady_clock::now();
        auto review = [&] {
            return Git::diff(GitPlace(other.repo.string()), other.base, other.head, 300, 160'000, 2'400'000);
        };
        auto files = compareAsEngine(queue, other.repo.string(), review);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        answered = true;
        steps.join();
        if (files.empty()) std::abort();
    }
}

void reviewBesideRegeneratedSave(benchmark::State& state) {
    reviewBesideRegenerated(
        state,
        [](GitQueue& queue, Regenerated& task, auto& started) {
            auto save = [&] {
                started();
                git(task.worktree.path, {"reset", "-q", "--soft", task.base});
                return Git::snapshot(task.worktree, "Fern Bright: bench");
            };
#ifdef FB_BENCH_LANES
            std::string head = queue.call(save);
            auto count = [&] { return Git::stat(GitPlace(task.repo.string()), task.base, head); };
            compareAsEngine(queue, task.repo.string(), count);
#else
            // The snapshot and its counts in one step.
            queue.call([&] { return Git::stat(GitPlace(task.repo.string()), task.base, save()); });
#endif
        },
        false);
}
BENCHMARK(reviewBesideRegeneratedSave)
    ->Name("git/review-beside-regenerated-save")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reviewBesideRegeneratedReview(benchmark::State& state) {
    reviewBesideRegenerated(
        state,
        [](GitQueue& queue, Regenerated& task, auto& started) {
            auto review = [&] {
                started();
                return Git::diff(GitPlace(task.repo.string()), task.base, task.saved, 300, 160'000,
                                 2'400'000);
            };
            compareAsEngine(queue, task.repo.string(), review);
        },
        false);
}
BENCHMARK(reviewBesideRegeneratedReview)
    ->Name("git/review-beside-regenerated-review")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The task's live diff asked again as soon as the last one answered, as the app once asked it.
void reviewBesideRegeneratedLiveDiff(benchmark::State& state) {
    reviewBesideRegenerated(
        state,
        [](GitQueue& queue, Regenerated& task, auto& started) {
#ifdef FB_BENCH_LANES
            auto stage = [&] {
                started();
                return Git::LiveIndex(Git::enter(task.worktree));
            };
            Git::LiveIndex live = queue.call(stage);
            auto compare = [&] { return Git::diff(live, task.base, 300, 160'000, 2'400'000); };
            compareAsEngine(queue, task.repo.string(), compare);
#else
            queue.call([&] {
                started();
                return Git::diff(Git::enter(task.worktree), task.base, std::nullopt, 300, 160'000, 2'400'000);
            });
#endif
        },
        true);
}
BENCHMARK(reviewBesideRegeneratedLiveDiff)
    ->Name("git/review-beside-regenerated-live-diff-again")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
