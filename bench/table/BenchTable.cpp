// Reads Google Benchmark JSON results and prints one table: each figure beside the floor measured in
// the same run, their ratio, the target and whether it is met.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

struct Result {
    double seconds = 0; ///< per iteration
    std::map<std::string, double> counters;
};

double toSeconds(double value, const std::string& unit) {
    if (unit == "ns") return value * 1e-9;
    if (unit == "us") return value * 1e-6;
    if (unit == "ms") return value * 1e-3;
    return value;
}

/// Per benchmark name, the median of repetitions where there are some, else the one run.
std::map<std::string, Result> load(const std::vector<std::string>& files) {
    std::map<std::string, Result> results;
    std::map<std::string, bool> fromMedian;
    for (const std::string& file : files) {
        std::ifstream in(file);
        Json doc = Json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.contains("benchmarks")) continue;
        for (const Json& run : doc["benchmarks"]) {
            std::string name = run.value("run_name", run.value("name", ""));
            // The library appends how a benchmark was run; the table names it without that.
            for (const char* suffix : {"/manual_time", "/real_time", "/iterations:1"})
                if (name.ends_with(suffix)) name.resize(name.size() - std::string_view(suffix).size());
            bool median = run.value("aggregate_name", "") == "median";
            if (run.value("run_type", "") == "aggregate" && !median) continue;
            if (fromMedian[name] && !median) continue;
            Result result;
            result.seconds = toSeconds(run.value("real_time", 0.0), run.value("time_unit", "ns"));
            for (const auto& [key, value] : run.items())
                if (value.is_number() && key != "real_time" && key != "cpu_time" && key != "iterations")
                    result.counters[key] = value.get<double>();
            results[name] = result;
            fromMedian[name] = median;
        }
    }
    return results;
}

/// What a row shows: time per run, a counter of bytes, a counter of percent, or a counter of seconds.
enum class Metric { time, megabytes, percent, seconds };

/// An upper bound on the figure itself (`absolute`), on its ratio to the floor, or on a sum of other
/// figures' times (`terms`: factor and figure name; `bound` is unused then).
struct Target {
    bool absolute = false;
    double bound = 0;
    std::string text;
    std::vector<std::pair<double, std::string>> terms{};
};

struct Row {
    std::string name;
    Metric metric = Metric::time;
    std::string counter; ///< for megabytes, percent and seconds
    std::optional<Target> target;
    std::string floorName; ///< empty: name + "/floor"; else its last part names the row

    Row(std::string name, Metric metric, std::string counter, std::optional<Target> target,
        std::string floorName = "")
        : name(std::move(name)), metric(metric), counter(std::move(counter)), target(std::move(target)),
          floorName(std::move(floorName)) {}
};

double value(const Result& r, const Row& row) {
    switch (row.metric) {
    case Metric::time:
        return r.seconds;
    case Metric::megabytes:
        return r.counters.count(row.counter) ? r.counters.at(row.counter) / 1e6 : 0;
    case Metric::percent:
    case Metric::seconds:
        return r.counters.count(row.counter) ? r.counters.at(row.counter) : 0;
    }
    return 0;
}

std::string show(double v, Metric metric) {
    char text[64];
    if (metric == Metric::megabytes)
        std::snprintf(text, sizeof text, "%.1f MB", v);
    else if (metric == Metric::percent)
        std::snprintf(text, sizeof text, "%.2f %%", v);
    else if (v < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", v * 1e6);
    else if (v < 1)
        std::snprintf(text, sizeof text, "%.2f ms", v * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", v);
    return text;
}

std::string bytesText(double bytes) {
    char text[32];
    if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
    return text;
}

std::vector<Row> rows() {
    std::vector<Row> list;
    Target underMs{true, 1e-3, "< 1 ms"};
    Target noSlower{false, 1.0, "ratio <= 1"};
    for (std::string prompt : {"2", "200"})
        for (std::string count : {"100", "1000", "10000"}) {
            std::string shape = "/tasks:" + count + "/promptKB:" + prompt;
            std::optional<Target> none;
            if (count == "1000") none = underMs;
            if (count == "10000") none = Target{true, 50e-6, "<= 50 us"};
            list.push_back({"sync/none" + shape, Metric::time, "", none});
            if (count == "10000" && prompt == "2")
                list.push_back({"sync/none" + shape, Metric::time, "", std::nullopt, "sync/trip"});
            // Twice the reply with nothing new, plus the writing of the three changed records.
            Target changed{
                true, 0, "<= 2 none + 3", {{2.0, "sync/none" + shape}, {1.0, "sync/writes3" + shape}}};
            list.push_back({"sync/changed3" + shape, Metric::time, "", changed});
            list.push_back({"sync/full" + shape, Metric::time, "",
                            count == "1000" ? std::optional(noSlower) : std::nullopt});
        }
    for (std::string page : {"latest", "earlier"})
        for (std::string size : {"1000", "10000", "100000"}) {
            std::string name = "timeline/" + page + "/items:" + size;
            bool opening = page == "latest" && size == "100000";
            std::optional<Target> target, statement;
            if (opening) target = Target{false, 2.0, "ratio <= 2"};
            if (opening) statement = Target{false, 3.0, "ratio <= 3"};
            list.push_back({name, Metric::time, "", target});
            list.push_back({name, Metric::time, "", statement, name + "/sql"});
        }
    // Events per second as the time of 1,000: at least 0.8 times the floor's rate, at least 100,000/s.
    list.push_back({"ingest/stored/events:1000", Metric::time, "", Target{false, 1.25, "rate >= 0.8x"}});
    list.push_back({"ingest/live/events:1000", Metric::time, "", Target{true, 10e-3, ">= 100k/s"}});
    list.push_back({"ingest/sync-p99", Metric::time, "", Target{true, 10e-3, "< 10 ms"}});
    list.push_back({"startup/tasks:10000/receipts:100000", Metric::time, "", Target{true, 1.0, "< 1 s"}});
    // One client flooding without reading: the 20 others' p99 beside it (floor: without it), and the
    // growth of the service's peak size, bounded by 64 connections times 1 MiB queued each.
    list.push_back({"soak/others-p99", Metric::time, "", Target{true, 10e-3, "< 10 ms"}});
    list.push_back(
        {"soak/flood-rss-growth", Metric::megabytes, "growthRSS", Target{true, 67.1, "< 64 x 1 MiB"}});
    // Output read as a stream and cut at its limit: the review diff of four 300 MB files, and the syncs
    // while the demo agent's command prints 200 MB.
    list.push_back(
        {"output/diff-rss-growth", Metric::megabytes, "growthRSS", Target{true, 67.1, "< 64 MiB"}});
    list.push_back({"output/run-longest-sync", Metric::time, "", Target{true, 100e-3, "< 100 ms"}});
    // The engine's git over files an agent planted in its worktree's Git folder (a link to /dev/zero, a
    // sparse 64 GB file, which git reads until its memory bound of 1 GiB), the review diff of four 300 MB
    // files, whose patches are not computed, and that of one line in a 20 MB file, whose patch is; the save
    // and the review of a task that regenerates two 20 MB data files git cannot compare in time.
    list.push_back({"git/planted-link-peak", Metric::megabytes, "gitPeakRSS", Target{true, 1000, "< 1 GB"}});
    list.push_back(
        {"git/planted-sparse-peak", Metric::megabytes, "gitPeakRSS", Target{true, 1100, "< 1.1 GB"}});
    list.push_back({"git/review-diff-4x300MB", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    list.push_back({"git/review-diff-4x300MB", Metric::megabytes, "gitPeakRSS", std::nullopt});
    list.push_back({"git/review-diff-1-line-in-20MB", Metric::time, "", std::nullopt});
    list.push_back({"git/review-diff-1-line-in-20MB", Metric::megabytes, "gitPeakRSS", std::nullopt});
    list.push_back({"git/save-regenerated-2x20MB", Metric::time, "", Target{true, 10.0, "< 10 s"}});
    list.push_back({"git/review-regenerated-2x20MB", Metric::time, "", Target{true, 10.0, "< 10 s"}});
    list.push_back({"git/review-beside-sparse-400GB-save", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    list.push_back(
        {"git/review-beside-sparse-400GB-live-diff", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    // Another project's review beside what a caged agent left: a 4 GB reflog in its Git folder, loose objects
    // of 4 GB zero blobs in its object folder; and beside the live diff of a 4 GiB file a flag hides.
    list.push_back({"git/review-beside-caged-4GB-reflog-save", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    list.push_back(
        {"git/review-beside-caged-4GB-zero-objects-save", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    list.push_back(
        {"git/review-beside-skip-worktree-4GiB-live-diff", Metric::time, "", Target{true, 5.0, "< 5 s"}});
    // A demo task from its creation to review, and its review diff, beside 3,000 and 10,000 idle processes of
    // the user; the floor is the same without them.
    list.push_back({"processes/task-create-to-review", Metric::time, "", Target{false, 1.2, "ratio <= 1.2"}});
    list.push_back({"processes/task-create-to-review/idle:10000", Metric::time, "",
                    Target{false, 1.1, "ratio <= 1.1"}, "processes/task-create-to-review/floor"});
    list.push_back({"processes/review-diff", Metric::time, "", Target{false, 1.2, "ratio <= 1.2"}});
    list.push_back({"processes/review-diff/idle:10000", Metric::time, "", Target{false, 1.1, "ratio <= 1.1"},
                    "processes/review-diff/floor"});
    // From kill -9 of the service while a stand-in harness works to the end of the agent's last process, its
    // command's helper in the agent's process group or in a session of its own.
    for (std::string helper : {"in-group", "detached"})
        list.push_back(
            {"ends/service-killed-to-last-agent-process/helper-" + helper, Metric::time, "", std::nullopt});
    list.push_back({"app/merge/full/tasks:1000", Metric::time, "", Target{false, 1.5, "ratio <= 1.5"}});
    list.push_back({"app/merge/changed3/tasks:1000", Metric::time, "", Target{false, 1.5, "ratio <= 1.5"}});
    list.push_back({"app/merge/none/tasks:1000", Metric::time, "", Target{true, 50e-6, "< 50 us"}});
    // The task detail screen: one more item on a long timeline, and a newly shown task's latest page.
    list.push_back({"detail/append/rows:5000", Metric::time, "", Target{true, 2e-3, "< 2 ms"}});
    list.push_back({"detail/select/items:400", Metric::time, "", Target{true, 50e-3, "< 50 ms"}});
    // The embedded app watching 10 demo tasks, as a whole process.
    list.push_back({"idle/app", Metric::percent, "corePercent", Target{true, 1.0, "< 1 % of a core"}});
    list.push_back({"idle/app", Metric::megabytes, "residentBytes", Target{true, 120, "< 120 MB"}});
    // Its launch with them: to the main window's first paint, and to the paint that lists the tasks.
    list.push_back({"launch/app", Metric::time, "", Target{true, 150e-3, "<= 150 ms"}});
    list.push_back({"launch/app", Metric::seconds, "tasksShown", std::nullopt});
    Target memory{true, 150, "< 150 MB"};
    list.push_back({"memory/startup/tasks:10000", Metric::megabytes, "peakRSS", memory});
    list.push_back({"memory/sync/tasks:10000/promptKB:2", Metric::megabytes, "peakRSS", memory});
    list.push_back({"memory/sync/tasks:10000/promptKB:2", Metric::megabytes, "peakRSS",
                    Target{false, 1.1, "ratio <= 1.1"}});
    return list;
}

} // namespace

int main(int argc, char** argv) {
    auto results = load(std::vector<std::string>(argv + 1, argv + argc));
    std::printf("%-44s %11s %10s %11s %8s  %-14s %s\n", "figure", "value", "bytes", "floor", "ratio",
                "target", "met?");
    int missed = 0;
    for (const Row& row : rows()) {
        auto found = results.find(row.name);
        if (found == results.end()) continue;
        std::string floorName = row.floorName.empty() ? row.name + "/floor" : row.floorName;
        auto floor = results.find(floorName);
        double figure = value(found->second, row);
        std::optional<double> base;
        if (floor != results.end()) base = value(floor->second, row);
        std::optional<double> ratio;
        if (base && *base > 0) ratio = figure / *base;
        auto bytes = found->second.counters.find("bytes");
        std::string verdict = "";
        if (row.target) {
            std::optional<double> measured = row.target->absolute ? std::optional(figure) : ratio;
            double bound = row.target->bound;
            bool known = true;
            for (const auto& [factor, name] : row.target->terms) {
                auto term = results.find(name);
                known = known && term != results.end();
                if (known) bound += factor * term->second.seconds;
            }
            bool met = measured && known && *measured <= bound;
            verdict = met ? "yes" : "NO";
            if (!row.target->terms.empty() && known) verdict += " (" + show(bound, Metric::time) + ")";
            missed += !met;
        }
        std::string label = row.floorName.empty()
                                ? row.name
                                : row.name + " (vs " + floorName.substr(floorName.rfind('/') + 1) + ")";
        char ratioText[16] = "-";
        if (ratio) std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
        std::printf("%-44s %11s %10s %11s %8s  %-14s %s\n", label.c_str(), show(figure, row.metric).c_str(),
                    bytes == found->second.counters.end() ? "" : bytesText(bytes->second).c_str(),
                    base ? show(*base, row.metric).c_str() : "-", ratioText,
                    row.target ? row.target->text.c_str() : "", verdict.c_str());
    }
    std::printf("%d target(s) missed\n", missed);
    return 0;
}
