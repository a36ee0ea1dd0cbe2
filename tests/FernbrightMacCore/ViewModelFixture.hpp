#pragma once
// A connected app model whose mirror the test fills directly, and a desktop that records requests.

#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/Desktop.hpp"

namespace fb::testing_app {

struct ScreenHarness : AppHarness {
    AppModel& model;

    explicit ScreenHarness(LaunchOptions options = {}) : model(make(std::move(options))) {
        host->answer = [](const Request& request) {
            if (std::holds_alternative<Request::sync>(request.value)) return syncResponse(reply());
            return receiptResponse(true);
        };
        await(model.connect());
        model.link.set(Link{Link::ready{}});
    }
    /// The window once the service stops answering: the link failed and the banner saying so in `words`. Its
    /// socket is gone, so nothing holds the data directory and Start is offered.
    void cutOff(Localizer& words) {
        model.link.set(Link{Link::failed{"The background service is not reachable."}});
        model.serviceHeld.set(false);
        model.banner.set(
            words.tr(Loc("The background service is not answering. What is shown is as it was last known.")));
    }
    void put(std::vector<TaskRecord> records) {
        std::map<UUID, TaskRecord> byID;
        for (auto& r : records)
            byID[r.id] = std::move(r);
        model.tasks.set(std::move(byID));
    }
    void put(std::vector<MineGroup> records) {
        std::map<UUID, MineGroup> byID;
        for (auto& r : records)
            byID[r.id] = std::move(r);
        model.groups.set(std::move(byID));
    }
    /// Runs the commands the model started and returns those sent so far.
    std::vector<CommandOp> sent() {
        settle();
        return host->commands();
    }
};

inline Project project(int n, std::string name, std::string testCommand = "") {
    Project value;
    value.id = id(n);
    value.name = std::move(name);
    value.testCommand = std::move(testCommand);
    return value;
}

struct RecordingDesktop final : Desktop {
    std::vector<std::string> calls;
    void showFolder(const std::string& path) override { calls.push_back("show " + path); }
    void openTerminal(const std::string& path) override { calls.push_back("terminal " + path); }
    void openWith(const std::string& path, const std::string& program) override {
        calls.push_back("open " + path + " with " + program);
    }
    void copy(const std::string& text) override { calls.push_back("copy " + text); }
};

} // namespace fb::testing_app
