// Build-time tool: renders the program's SVG icon sources into the PNG and ICO files that the
// resource tree embeds.
//
//   render_icons <out.png> <size> <in.svg>
//   render_icons <out.ico> <size,size,...> <in.svg>   (one 32-bit image per size)

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

// Renders the whole SVG scaled into a size×size square on a transparent background; a size that
// does not parse as a number comes in as 0.
QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image;
}

// Appends the value's bytes in little-endian order whatever the host's order is, as the ICO and
// DIB fields require.
template <typename T>
void put(QByteArray& out, T value) {
    T le = qToLittleEndian(value);
    out.append(reinterpret_cast<char const*>(&le), sizeof le);
}

// An icon entry in the classic DIB form: BITMAPINFOHEADER with doubled height, BGRA rows bottom
// up, then an all-zero AND mask (the alpha channel carries the transparency).
QByteArray dib(QImage const& image) {
    // One side serves for both width and height, since render always makes square images.
    int const n = image.width();
    QByteArray out;
    // 40 is the header's own size; then the width, the height, one plane, 32 bits per pixel, no
    // compression, and zero for the image size, the resolution and both palette counts.
    put<quint32>(out, 40);
    put<qint32>(out, n);
    put<qint32>(out, 2 * n);
    put<quint16>(out, 1);
    put<quint16>(out, 32);
    put<quint32>(out, 0);
    put<quint32>(out, 0);
    put<qint32>(out, 0);
    put<qint32>(out, 0);
    put<quint32>(out, 0);
    put<quint32>(out, 0);
    for (int y = n - 1; y >= 0; --y) {
        // Format_ARGB32 keeps each pixel as one QRgb, so qBlue and the others pick channels
        // independently of byte order.
        auto const* line = reinterpret_cast<QRgb const*>(image.constScanLine(y));
        for (int x = 0; x < n; ++x) {
            put<quint8>(out, quint8(qBlue(line[x])));
            put<quint8>(out, quint8(qGreen(line[x])));
            put<quint8>(out, quint8(qRed(line[x])));
            put<quint8>(out, quint8(qAlpha(line[x])));
        }
    }
    // One bit per pixel, each row padded to 32 bits: for n = 48, (48 + 31) / 32 = 2 words, so 8
    // bytes a row and 384 bytes in all.
    int const mask_row = ((n + 31) / 32) * 4;
    out.append(QByteArray(mask_row * n, '\0'));
    return out;
}

bool write_ico(QString const& path, std::vector<QImage> const& images) {
    QByteArray out;
    // Directory header: reserved 0, type 1 for an icon, then the number of images.
    put<quint16>(out, 0);
    put<quint16>(out, 1);
    put<quint16>(out, quint16(images.size()));
    std::vector<QByteArray> entries;
    for (auto const& image : images)
        entries.push_back(dib(image));
    // Image data starts after the 6-byte header and one 16-byte entry per image: three sizes put
    // the first image at 54.
    quint32 offset = quint32(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        int const n = images[i].width();
        // One byte cannot hold 256, so any side of 256 or more is written as 0.
        put<quint8>(out, quint8(n >= 256 ? 0 : n));
        put<quint8>(out, quint8(n >= 256 ? 0 : n));
        // No palette and a reserved zero, then one plane and 32 bits per pixel.
        put<quint8>(out, 0);
        put<quint8>(out, 0);
        put<quint16>(out, 1);
        put<quint16>(out, 32);
        put<quint32>(out, quint32(entries[i].size()));
        put<quint32>(out, offset);
        offset += quint32(entries[i].size());
    }
    for (auto const& entry : entries)
        out.append(entry);
    QFile file(path);
    // True only if the file opens and every byte of the buffer is written.
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Exit code 2 for wrong usage; a bad input or output gives 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icons <out.png|out.ico> <sizes> <in.svg>\n");
        return 2;
    }
    QString const out = QString::fromLocal8Bit(argv[1]);
    QStringList const sizes = QString::fromLocal8Bit(argv[2]).split(',');
    QSvgRenderer svg(QString::fromLocal8Bit(argv[3]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icons: cannot read %s\n", argv[3]);
        return 1;
    }
    std::vector<QImage> images;
    for (auto const& size : sizes)
        images.push_back(render(svg, size.toInt()));
    // The extension picks the format; any name not ending in .ico is saved as PNG from the first
    // size alone.
    bool ok = out.endsWith(".ico") ? write_ico(out, images) : images.front().save(out, "PNG");
    if (!ok) {
        std::fprintf(stderr, "render_icons: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
