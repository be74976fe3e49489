/*
 * Carries the graphics' clipboard calls over to Qt's desktop clipboard. Writes collect in a local
 * offer, and the Close that brings the open count back to zero hands them over as one QMimeData.
 * While a change is pending, reads are answered from the offer; otherwise they go to the desktop.
 * Bitmaps travel as pictures, with BMP bytes on the program's side, and other formats as plain
 * bytes under their registered name.
 */
#include "WindowClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <map>

namespace zelk {

namespace {

QString MimeTypeOf(TClipboardFormat format) { return QString::fromStdString(GetClipboardFormatName(format)); }

QByteArray BytesOf(const TClipboardData& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

TClipboardData DataOf(const QByteArray& bytes) {
    return TClipboardData(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
}

// The offer is gathered between Open and Close and published in one piece on the
// last Close, because the desktop takes all formats of one copy together.
class TWindowClipboard : public TClipboard {
public:
    void Open() override { ++openCount_; }

    // Opens nest: Open, Open, Close, Close counts 1, 2, 1, 0 and publishes at the 0. A Close with
    // nothing open is ignored, so the count cannot go negative.
    void Close() override {
        if (openCount_ > 0 && --openCount_ == 0 && changed_) Publish();
    }

    void Clear() override {
        offer_.clear();
        // An emptied offer is a change too, so Clear and then Close replaces the desktop's content
        // with nothing.
        changed_ = true;
    }

    bool HasFormat(TClipboardFormat format) override {
        if (changed_) return offer_.count(format) != 0;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr) return false;
        if (format == CF_BITMAP || format == CF_DIB) return mime->hasImage();
        return mime->hasFormat(MimeTypeOf(format));
    }

    TClipboardData GetData(TClipboardFormat format) override {
        if (changed_) {
            auto found = offer_.find(format);
            return found != offer_.end() ? found->second : TClipboardData{};
        }
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr) return {};
        if (format == CF_BITMAP || format == CF_DIB) return BitmapOf(mime);
        return DataOf(mime->data(MimeTypeOf(format)));
    }

    void SetData(TClipboardFormat format, const TClipboardData& data) override {
        offer_[format] = data;
        changed_ = true;
    }

private:
    // Any picture the desktop offers, as a BMP file image.
    static TClipboardData BitmapOf(const QMimeData* mime) {
        // Stays null when the data holds no picture, and the caller then gets empty data.
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull()) return {};
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // RGB32 has no alpha channel, so transparency does not survive into the BMP.
        image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP");
        return DataOf(bytes);
    }

    void Publish() {
        auto* mime = new QMimeData;
        for (const auto& [format, data] : offer_) {
            if (format == CF_BITMAP || format == CF_DIB)
                mime->setImageData(QImage::fromData(BytesOf(data), "BMP"));
            else
                mime->setData(MimeTypeOf(format), BytesOf(data));
        }
        QGuiApplication::clipboard()->setMimeData(mime);  // the clipboard owns it
        // The offer is spent: with changed_ false, reads go to the desktop again, where other
        // programs may replace the content.
        offer_.clear();
        changed_ = false;
    }

    int openCount_ = 0;
    bool changed_ = false;
    std::map<TClipboardFormat, TClipboardData> offer_;
};

}  // namespace

std::unique_ptr<TClipboard> MakeWindowClipboard() { return std::make_unique<TWindowClipboard>(); }

void InstallWindowClipboard() { SetClipboard(MakeWindowClipboard()); }

}  // namespace zelk
