#pragma once
// Pictures the tests render are kept in the repository's snapshots/ folder: each new rendering is saved in
// the build's picture folder and compared pixel by pixel with the kept one. A difference fails the test and
// leaves a difference picture beside the new one; scripts/accept-pictures.sh takes the new ones in.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace fb::testing_app {

/// The folder of the kept pictures: FB_GOLDEN_DIR (ctest sets it), else snapshots/ two levels above the
/// test program (build/bin/ in a checkout).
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

/// Saves `image` as `name` (a file name ending in .png) in `folder` and expects it to equal the kept picture.
inline void expectPicture(const QDir& folder, const QString& name, const QImage& image) {
    const QString path = folder.filePath(name);
    const QString differencePath = path.chopped(4) + ".diff.png";
    QFile::remove(differencePath);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    const QImage made = image.convertToFormat(QImage::Format_ARGB32);
    const QImage kept = QImage(goldenFolder().filePath(name)).convertToFormat(QImage::Format_ARGB32);
    if (!kept.isNull() && kept == made) return;
    differencePicture(kept, made).save(differencePath);
    ADD_FAILURE() << (kept.isNull() ? "No kept picture " : "The picture differs from the kept ")
                  << goldenFolder().filePath(name).toStdString() << ".\nNew: " << path.toStdString()
                  << "\nDifference (changes in red): " << differencePath.toStdString()
                  << "\nLook at both; to keep the new pictures run scripts/accept-pictures.sh";
}

} // namespace fb::testing_app
