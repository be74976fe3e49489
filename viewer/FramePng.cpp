/*
 * Turns a bitmap into a QImage pixel by pixel, taking transparency from a key colour, and writes
 * images to disk as PNG. The two steps share nothing but the image, so a picture can be taken well
 * before its file name is known.
 */
#include "viewer/FramePng.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include "platform/base/Errors.h"

namespace zelk {

QImage ImageOfPicture(const TBitmap& picture, TColor key) {
    const TSurface& surface = *picture.Surface();
    QImage image(surface.Width(), surface.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TColor color = surface.Pixel(x, y);
            const auto rgb = static_cast<uint32_t>(color);
            row[x] = qRgba(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb), key != clNone && color == key ? 0 : 255);
        }
    }
    return image;
}

void SavePng(const QImage& image, const std::string& fileName) {
    const QString name = QString::fromStdString(fileName);
    QSaveFile file(name);
    QImageWriter writer(&file, "png");
    // The order matters: commit, which replaces the old file, is reached only after the whole
    // image is written.
    const bool written = file.open(QIODevice::WriteOnly) && writer.write(image) && file.commit();
    if (!written) {
        // If opening failed, the writer never ran and has no error of its own, so the file's is
        // told.
        const QString why = writer.error() != QImageWriter::UnknownError ? writer.errorString() : file.errorString();
        throw Exception("Кадр не сохранён в «" + QFileInfo(name).fileName().toStdString() + "»: " + why.toStdString());
    }
}

}  // namespace zelk
