#pragma once
// A connected model on a small stand-in engine that keeps settings and projects as the engine does:
// settings normalised with its own queue pause and phone fields kept, project commands trimmed.

#include "ViewModelFixture.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb::testing_app {

struct SettingsHarness : ScreenHarness {
    HostSettings stored;
    std::vector<Project> projects;
    std::vector<TaskRecord> tasks;
    HostInfo info;
    std::int64_t version = 1;

    SettingsHarness() {
        info.build = "1.2.1";
        host->answer = [this](const Request& request) { return answer(request); };
        await(model.poll());
    }

    Response answer(const Request& request) {
        if (std::holds_alternative<Request::sync>(request.value)) {
            SyncReply value = reply(tasks, true, version);
            value.host = info;
            value.settings = stored;
            value.projects = projects;
            return syncResponse(std::move(value));
        }
        if (auto* command = std::get_if<Request::command>(&request.value)) return execute(command->_0.op);
        return receiptResponse(true);
    }

    Response execute(const CommandOp& op) {
        ++version;
        if (auto* update = std::get_if<CommandOp::updateSettings>(&op.value)) {
            stored = stored.updatedWith(update->_0);
        } else if (auto* update = std::get_if<CommandOp::updateProject>(&op.value)) {
            auto at = std::find_if(projects.begin(), projects.end(),
                                   [&](const Project& p) { return p.id == update->_0.id; });
            if (at == projects.end()) return receiptResponse(false, "That project no longer exists");
            auto trim = [](const std::string& text) {
                return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
            };
            at->testCommand = trim(update->_0.testCommand);
            at->setupCommand = trim(update->_0.setupCommand);
        } else if (auto* remove = std::get_if<CommandOp::removeProject>(&op.value)) {
            std::erase_if(projects, [&](const Project& p) { return p.id == remove->_0; });
        }
        return receiptResponse(true);
    }

    /// The commands sent since the last call, after everything they started has run.
    std::vector<CommandOp> fresh() {
        auto all = sent();
        std::vector<CommandOp> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return out;
    }
    /// The settings sent since the last call.
    std::vector<HostSettings> updates() {
        std::vector<HostSettings> out;
        for (const auto& op : fresh())
            if (auto* update = std::get_if<CommandOp::updateSettings>(&op.value)) out.push_back(update->_0);
        return out;
    }
    /// Stores settings as if another client had sent them, and syncs.
    void elsewhere(HostSettings settings) {
        stored = std::move(settings);
        ++version;
        await(model.poll());
    }

private:
    std::size_t seen = 0;
};

} // namespace fb::testing_app
