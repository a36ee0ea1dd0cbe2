// The screenshot walk of the real app while programs that only spin keep the machine busy: the pictures
// whose content is the same from run to run come out as the kept ones in snapshots/demo/, as on a quiet
// machine.

#include "Golden.hpp"
#include "SnapshotStudio.hpp"
#include "WalkEnvironment.hpp"

#include "FBCore/Spawn.hpp"
#include "FBCore/Subprocess.hpp"

#include "tests/TempFolder.hpp"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;

/// The walk's views drawn alone that show no clock, no made-up name and no countdown.
const char* const steadyShots[] = {
    "b-settings",   "b2-settings-agents", "b3-settings-agents-pro", "b4-settings-usage",
    "c-onboarding", "d-combine",          "m1-mine-setup",
};

/// Programs that do nothing but spin, for half the machine's cores and at least two; each is killed when
/// this goes.
class BusyLoops {
public:
    BusyLoops() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency() / 2);
        for (unsigned i = 0; i < count; ++i) {
            SpawnRequest request;
            request.executable = "/bin/sh";
            request.arguments = {"-c", "while :; do :; done"};
            request.output = SpawnRequest::Output::null;
            request.errors = SpawnRequest::Errors::null;
            loops.push_back(std::make_unique<ChildProcess>(std::move(request)));
        }
    }
    std::size_t size() const { return loops.size(); }

private:
    std::vector<std::unique_ptr<ChildProcess>> loops;
};

/// How far two pictures differ: the pixels that differ and the box around them.
struct Difference {
    int pixels = 0;
    QRect box;
};

Difference difference(const QImage& kept, const QImage& made) {
    Difference found;
    if (kept.size() != made.size()) {
        found.pixels = std::max(kept.width() * kept.height(), made.width() * made.height());
        found.box = QRect(QPoint(0, 0), kept.size().expandedTo(made.size()));
        return found;
    }
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x)
            if (kept.pixel(x, y) != made.pixel(x, y)) {
                ++found.pixels;
                found.box |= QRect(x, y, 1, 1);
            }
    return found;
}

TEST(DemoBusyWalk, ThePicturesOfABusyMachineAreTheKeptOnes) {
    test::TempFolder root;
    const fs::path shots = root.path / "shots";
    const auto program = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "FernbrightMac";
    ProcessOutput output;
    std::size_t loops = 0;
    {
        BusyLoops busy;
        loops = busy.size();
        output = Subprocess::run(program.string(), {"--snapshot", shots.string()}, root.path.string(),
                                 walkEnvironment(root.path), std::nullopt, 240);
    }
    ASSERT_EQ(output.status, 0) << output.errorText();

    const QDir studio = snapshotStudio().filePath("demo-busy");
    studio.mkpath(".");
    int differing = 0;
    for (const char* shot : steadyShots) {
        const QString name = QString(shot) + ".png";
        const QImage made = QImage(QString::fromStdString((shots / name.toStdString()).string()))
                                .convertToFormat(QImage::Format_ARGB32);
        const QImage kept =
            QImage(goldenFolder().filePath("demo/" + name)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(made.isNull()) << shot << " was not written";
        ASSERT_FALSE(kept.isNull()) << "no kept picture snapshots/demo/" << shot << ".png";
        const auto found = difference(kept, made);
        std::cout << "[ figures  ] " << shot << ": " << found.pixels << " pixels differ";
        if (found.pixels)
            std::cout << ", within x " << found.box.left() << "-" << found.box.right() << ", y "
                      << found.box.top() << "-" << found.box.bottom();
        std::cout << std::endl;
        if (found.pixels) {
            ++differing;
            made.save(studio.filePath(name));
            differencePicture(kept, made).save(studio.filePath(QString(shot) + ".diff.png"));
            ADD_FAILURE() << shot << " differs from snapshots/demo/" << shot << ".png; the new picture and "
                          << "the difference (in red) are in " << studio.path().toStdString();
        }
    }
    std::cout << "[ figures  ] " << differing << " of " << std::size(steadyShots)
              << " pictures differ, taken while " << loops << " busy loops ran\n";
}

} // namespace
} // namespace fb::testing_app
