#pragma once
// Pictures the tests render are kept in the repository's snapshots/ folder: each new rendering is saved in
// the build's picture folder and compared pixel by pixel with the kept one. A difference fails the test and
// leaves a difference picture beside the new one; scripts/accept-pictures.sh takes the new ones in.

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace fb::testing_app {

/// The folder of the kept pictures: FB_GOLDEN_DIR, else snapshots/ two levels above the test program
/// (build/bin/ in a checkout).
inline QDir goldenFolder() {
    return QDir(qEnvironmentVariable("FB_GOLDEN_DIR", QCoreApplication::applicationDirPath() +
                                                          QStringLiteral("/../../snapshots")));
}

/// Unchanged pixels faded, changed ones red, over the larger of the two sizes.
inline QImage differencePicture(const QImage& kept, const QImage& made) {
    QImage out(kept.size().expandedTo(made.size()), QImage::Format_ARGB32);
    out.fill(Qt::white);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const bool inKept = kept.rect().contains(x, y), inMade = made.rect().contains(x, y);
            if (inKept && inMade && kept.pixel(x, y) == made.pixel(x, y)) {
                const int grey = 200 + qGray(made.pixel(x, y)) * 55 / 255;
                out.setPixel(x, y, qRgb(grey, grey, grey));
            } else {
                out.setPixel(x, y, qRgb(230, 0, 0));
            }
        }
    return out;
}

/// Where and how much two pictures differ, for the failure message.
inline std::string differenceSummary(const QImage& kept, const QImage& made) {
    if (kept.size() != made.size())
        return "sizes " + std::to_string(kept.width()) + "x" + std::to_string(kept.height()) + " kept, " +
               std::to_string(made.width()) + "x" + std::to_string(made.height()) + " new";
    QRect changed;
    long count = 0;
    int most = 0;
    for (int y = 0; y < made.height(); ++y)
        for (int x = 0; x < made.width(); ++x) {
            const QRgb a = kept.pixel(x, y), b = made.pixel(x, y);
            if (a == b) continue;
            ++count;
            changed |= QRect(x, y, 1, 1);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    return std::to_string(count) + " pixels differ, within " + std::to_string(changed.width()) + "x" +
           std::to_string(changed.height()) + " at (" + std::to_string(changed.x()) + ", " +
           std::to_string(changed.y()) + "), by up to " + std::to_string(most) + " in a channel";
}

/// The kept picture `name`, null when there is none.
inline QImage keptPicture(const QString& name) {
    return QImage(goldenFolder().filePath(name)).convertToFormat(QImage::Format_ARGB32);
}

/// Whether `image` equals the kept picture `name`.
inline bool matchesKept(const QString& name, const QImage& image) {
    const QImage kept = keptPicture(name);
    return !kept.isNull() && kept == image.convertToFormat(QImage::Format_ARGB32);
}

/// Saves `image` as `name` (a file name ending in .png) in `folder` and expects it to equal the kept picture.
inline void expectPicture(const QDir& folder, const QString& name, const QImage& image) {
    const QString path = folder.filePath(name);
    const QString differencePath = path.chopped(4) + ".diff.png";
    QFile::remove(differencePath);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    const QImage made = image.convertToFormat(QImage::Format_ARGB32);
    const QImage kept = keptPicture(name);
    if (!kept.isNull() && kept == made) return;
    differencePicture(kept, made).save(differencePath);
    ADD_FAILURE() << (kept.isNull() ? "No kept picture " : "The picture differs from the kept ")
                  << goldenFolder().filePath(name).toStdString()
                  << (kept.isNull() ? "" : " (" + differenceSummary(kept, made) + ")")
                  << ".\nNew: " << path.toStdString()
                  << "\nDifference (changes in red): " << differencePath.toStdString()
                  << "\nLook at both; to keep the new pictures run scripts/accept-pictures.sh";
}

/// Expects `widget`'s picture to equal the kept one. A picture that differs is taken again, up to a second
/// later, with the widgets' events and `between` run meanwhile: on a loaded machine a grab may come before
/// the last of them landed. Only the last picture counts.
inline void expectPicture(
    const QDir& folder, const QString& name, QWidget& widget, const std::function<void()>& between = [] {}) {
    QImage image = widget.grab().toImage();
    const bool kept = !keptPicture(name).isNull();
    for (int attempt = 0; kept && attempt < 10 && !matchesKept(name, image); ++attempt) {
        QTest::qWait(100);
        between();
        QApplication::processEvents();
        image = widget.grab().toImage();
    }
    expectPicture(folder, name, image);
}

} // namespace fb::testing_app
