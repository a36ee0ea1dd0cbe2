/*
 * Takes the task screens' pictures in the state setUp left the demo tasks in. taskShots runs
 * through short tables of shots, each naming a view mode, a selected task or none, and the
 * inspector's state. Between tables it changes the model's draft agent and access, which the
 * composer shots depend on, so the order of tables and settings matters. taskShotNames gives the
 * same names in the same order and has to change together with the tables.
 */
#include "DemoTaskShots.hpp"

#include "Demo.hpp"

namespace fb::Demo {

namespace {

/// DeepSeek Harness's shots need it reported without a problem.
bool deepSeekUsable(const AppModel& model) {
    // An agent without a status counts as unusable, just like one with a problem.
    auto status = model.agent(AgentKind::dsh);
    return status && !status->problem;
}

} // namespace

// Gives 14 names without DeepSeek Harness and 17 with it; its three stand before the last three
// expert shots, where taskShots takes them.
std::vector<std::string> taskShotNames(bool deepSeek) {
    std::vector<std::string> names = {"1-simple-approval",        "2-simple-review",
                                      "3-simple-new-task",        "4-pro-running",
                                      "5-pro-review-changes",     "6-pro-details",
                                      "7-pro-new-task",           "7b-pro-new-task-gcode",
                                      "7c-pro-new-task-budget",   "3b-simple-new-task-budget",
                                      "e4-expert-new-task-budget"};
    if (deepSeek)
        names.insert(names.end(),
                     {"7e-pro-new-task-output", "e6-expert-new-task-output", "7f-pro-new-task-harness-asks"});
    names.insert(names.end(), {"e1-expert-review", "e2-expert-running", "e3-expert-new-task"});
    return names;
}

asio::awaitable<void> taskShots(AppModel& model, const Workspace& workspace,
                                const std::filesystem::path& folder) {
    // One picture: an empty select means no task is chosen, and tab falls back to Changes where a
    // table leaves it out.
    struct Shot {
        const char* name;
        ViewMode mode;
        std::optional<UUID> select;
        bool inspector;
        InspectorTab tab = InspectorTab::changes;
    };
    // Takes the shots strictly one after another. The list comes in by reference, so each table
    // below is a named local that outlives the co_await.
    const auto take = [&](const std::vector<Shot>& shots) -> asio::awaitable<void> {
        for (const auto& one : shots) {
            // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
            const std::string name = one.name;
            co_await shot(model, name, folder, one.mode, one.select, one.inspector, one.tab);
        }
    };
    // These ids are empty when the engine did not create the task; such a shot is then taken with
    // no selection.
    const auto& tidy = workspace.tidyTask;
    const auto& review = workspace.exportTask;
    const auto& running = workspace.renameTask;
    // Stays empty on purpose: selecting no task is how the composer shots are asked for.
    const std::optional<UUID> composer;
    const std::vector<Shot> opening = {
        {"1-simple-approval", ViewMode::simple, tidy, false},
        {"2-simple-review", ViewMode::simple, review, false},
        {"3-simple-new-task", ViewMode::simple, composer, false},
        {"4-pro-running", ViewMode::pro, running, false},
        {"5-pro-review-changes", ViewMode::pro, review, true},
        {"6-pro-details", ViewMode::pro, review, true, InspectorTab::details},
        {"7-pro-new-task", ViewMode::pro, composer, false},
    };
    co_await take(opening);
    // The draft agent stays set until the next change, so it is switched only once the shots
    // before it are done.
    model.draftAgent.set(AgentKind::gcode);
    const std::vector<Shot> rodez = {{"7b-pro-new-task-gcode", ViewMode::pro, composer, false}};
    co_await take(rodez);
    model.draftAgent.set(AgentKind::claude);
    const std::vector<Shot> budget = {
        {"7c-pro-new-task-budget", ViewMode::pro, composer, false},
        {"3b-simple-new-task-budget", ViewMode::simple, composer, false},
        {"e4-expert-new-task-budget", ViewMode::expert, composer, true},
    };
    co_await take(budget);
    // Without a usable DeepSeek Harness its three shots are skipped and the draft never names it.
    if (deepSeekUsable(model)) {
        model.draftAgent.set(AgentKind::dsh);
        const std::vector<Shot> output = {
            {"7e-pro-new-task-output", ViewMode::pro, composer, false},
            {"e6-expert-new-task-output", ViewMode::expert, composer, true},
        };
        co_await take(output);
        // Set only after the two output shots, so that they show the draft without this access
        // choice.
        model.draftAccess.set(AccessMode::askAlways);
        const std::vector<Shot> asks = {{"7f-pro-new-task-harness-asks", ViewMode::pro, composer, false}};
        co_await take(asks);
        // Cleared at once, so that the access choice does not carry over into e3 and the shots
        // after this walk.
        model.draftAccess.set(std::nullopt);
    }
    // Leaves the draft with no agent chosen, for e3-expert-new-task and for appShots, which runs
    // next.
    model.draftAgent.set(std::nullopt);
    const std::vector<Shot> expert = {
        {"e1-expert-review", ViewMode::expert, review, true},
        {"e2-expert-running", ViewMode::expert, running, true},
        {"e3-expert-new-task", ViewMode::expert, composer, true},
    };
    co_await take(expert);
}

} // namespace fb::Demo
