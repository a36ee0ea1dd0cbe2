#pragma once
// What the screenshot mode changes about the app so that the walk never touches the user's own engine or
// preferences, and its pictures depend neither on this machine nor on timing: no display, one scale,
// preferences in a throwaway file, the engine's data in a temporary folder unless one was given, pulses
// and text carets held still, and phone access on loopback offering made-up names.

#include "FBEngine/Engine.hpp"

#include <QTemporaryDir>

#include <filesystem>

namespace fb {

class DemoStage {
public:
    /// The name and addresses the pairing link and the phone pane show in pictures.
    static constexpr const char* computerName = "Studio";
    static const std::vector<std::string>& phoneAddresses();

    /// Before the application object exists: the offscreen platform and a scale of 1 unless
    /// QT_SCALE_FACTOR asks for another.
    static void prepareProcess();

    /// Once the application object exists and before any preference is read. Throws HostError when the
    /// temporary folder cannot be made.
    DemoStage();
    DemoStage(const DemoStage&) = delete;
    DemoStage& operator=(const DemoStage&) = delete;

    /// Where the engine keeps its data when the command line names no folder; removed with the stage.
    std::filesystem::path dataDirectory() const;

    /// The engine inside the app as the walk runs it: phone access listens on loopback only and offers
    /// the made-up name and addresses.
    static void standIn(EngineOptions& options);

private:
    QTemporaryDir folder;
};

} // namespace fb
