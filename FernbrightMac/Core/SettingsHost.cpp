/*
 * Builds the Host pane's rows from the app model and turns its controls into draft edits or
 * service operations. Typed text goes into the draft alone until a commit sends it; a chosen
 * folder takes both steps at once. The view is computed afresh from the model and the draft on
 * each call, so an operation started by perform shows up only when the pane is drawn again. The
 * row about where tasks run carries its own button, whose action comes back through perform.
 */
#include "SettingsHost.hpp"

#include "LastKnown.hpp"
#include "Paths.hpp"

#include "FBCore/Unicode.hpp"

namespace fb {

// The shared pointer holds the pane's own address and serves as its sign of life: callbacks keep a
// weak pointer to it, which can no longer be locked once the pane is destroyed. The address is
// taken once, here, so the pane must stay where it was built.
HostTabSettings::HostTabSettings(AppModel& model)
    : draft(model), alive(std::make_shared<HostTabSettings*>(this)) {}

void HostTabSettings::setFolder(std::string folder) {
    draft.edit([&](HostSettings& s) { s.worktreeRoot = std::move(folder); });
}

void HostTabSettings::setBranchPrefix(std::string prefix) {
    draft.edit([&](HostSettings& s) { s.branchPrefix = std::move(prefix); });
}

void HostTabSettings::chooseFolder(FolderChooser& chooser, Localizer& localizer) {
    std::weak_ptr<HostTabSettings*> pane = alive;
    chooser.chooseFolder(localizer.tr(Loc("Choose")), localizer.tr(Loc("Worktrees")),
                         [pane](std::optional<std::filesystem::path> folder) {
                             // An answer that comes after the pane is gone finds nothing to lock
                             // and is dropped; an answer without a folder leaves the draft as it
                             // was.
                             if (auto self = pane.lock(); self && folder)
                                 (*self)->useFolder(folder->string());
                         });
}

void HostTabSettings::useFolder(const std::string& folder) {
    // The edit must come before the commit, which sends what the draft holds by then.
    setFolder(folder);
    draft.commit();
}

void HostTabSettings::perform(ServiceAction action) {
    auto& model = draft.model();
    switch (action) {
    case ServiceAction::useService:
        return model.spawn(model.useService());
    case ServiceAction::disableService:
        return model.spawn(model.disableService());
    case ServiceAction::enableService:
        return model.spawn(model.enableService());
    }
}

void HostTabSettings::openData(Desktop& desktop) const {
    // Without a host there is no folder to show, and the call does nothing.
    if (const auto& host = draft.model().host()) desktop.showFolder(host->dataDirectory);
}

namespace {

std::optional<RemovalView> turnOffQuestion(std::int64_t running, Localizer& localizer) {
    // With nothing running there is nothing to stop, so the button carries no question. One task
    // has a sentence of its own, so that 1 reads "1 running task" and 3 reads "3 running tasks".
    if (running < 1) return std::nullopt;
    return RemovalView{
        running == 1
            ? localizer.tr(Loc("Stop 1 running task and turn off the background service?"))
            : localizer.tr(Loc("Stop %@ running tasks and turn off the background service?", running)),
        localizer.tr(Loc("Turning the background service off stops its agents. Their worktrees are kept and "
                         "the tasks can be resumed.")),
        localizer.tr(Loc("Stop and Turn Off")),
        localizer.tr(Loc("Cancel")),
    };
}

WhereTasksRun::Button turnOffButton(const AppModel& model, Localizer& localizer) {
    return {localizer.tr(Loc("Turn Off Background Service")), ServiceAction::disableService,
            turnOffQuestion(model.runningCount(), localizer)};
}

} // namespace

WhereTasksRun whereTasksRun(const AppModel& model, Localizer& localizer) {
    // The order of the checks decides the row: an engine inside the app wins over the state of the
    // link, then comes a ready link, then a cut-off one, and whatever remains counts as off.
    if (model.engine()) {
        WhereTasksRun row{
            "macwindow", localizer.tr(Loc("Inside this app. Tasks stop when you quit Fern Bright.")), {}, {}};
        if (model.serviceCapable())
            row.button = {
                localizer.tr(Loc("Switch to the Background Service")), ServiceAction::useService, {}};
        return row;
    }
    if (model.link().is<Link::ready>()) {
        WhereTasksRun row{
            "server.rack",
            localizer.tr(Loc("Background service is on. Tasks keep running when the window is closed.")),
            {},
            turnOffButton(model, localizer)};
        // There are three outcomes: true names the systemd unit, false says the service was
        // started outside systemd, and no value leaves the row without a note.
        if (auto atLogin = model.startsAtLogin())
            row.note =
                *atLogin ? localizer.tr(Loc("It runs as the systemd user unit %@ and starts again at login.",
                                            model.service.name + ".service"))
                         : localizer.tr(Loc("It was started outside systemd, by hand or for this session "
                                            "only, and will not start again at login."));
        return row;
    }
    // Cut off, the service may still run: turning it off is what can be done without its answer.
    if (model.cutOff())
        return {"server.rack",
                localizer.tr(Loc("Background service is not answering.")),
                {},
                turnOffButton(model, localizer)};
    return {"server.rack",
            localizer.tr(Loc("Background service is off.")),
            {},
            WhereTasksRun::Button{
                localizer.tr(Loc("Turn On Background Service")), ServiceAction::enableService, {}}};
}

HostView HostTabSettings::view(const std::string& home, Localizer& localizer) const {
    const auto& model = draft.model();
    // The two fields show the draft and not the model's settings, so typing that has not been sent
    // survives a redraw.
    const auto& settings = draft.value();
    HostView view;
    view.where = whereTasksRun(model, localizer);
    view.folder = {localizer.tr(Loc("Folder")), settings.worktreeRoot, {}};
    view.branchPrefix = {localizer.tr(Loc("Branch prefix")), settings.branchPrefix, {}};
    if (auto why = cutOffReason(model)) view.why = localizer.tr(*why);
    if (const auto& host = model.host())
        view.details = HostDetails{host->build, std::string(unicode::firstCharacters(host->hostID, 8)),
                                   homeForm(host->dataDirectory, home)};
    return view;
}

} // namespace fb
