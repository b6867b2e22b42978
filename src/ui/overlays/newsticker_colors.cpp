/*
 * Derives a Newsticker source's marker colour from a SHA-256 digest of the source name and feed
 * address joined by "|". The first two digest bytes pick the hue, and the next two place
 * saturation and value inside narrow bands. An HSV-to-RGB conversion then turns these into an
 * upper-case "#RRGGBB" string, so the same inputs always give the same colour.
 */
#include "ui/overlays/newsticker_colors.h"

#include <QCryptographicHash>
#include <array>
#include <cmath>

namespace merevane {

namespace {

// The usual HSV to RGB conversion, all values from 0 to 1 (a hue of 1 equals 0).
std::array<double, 3> hsv_to_rgb(double hue, double saturation, double value) {
    const double scaled = hue * 6.0;
    const int sector = static_cast<int>(std::floor(scaled));
    const double fraction = scaled - sector;
    const double p = value * (1.0 - saturation);
    const double q = value * (1.0 - saturation * fraction);
    const double t = value * (1.0 - saturation * (1.0 - fraction));
    // The double modulo keeps the sector in 0..5, so a hue of exactly 1 (scaled 6, sector 6) wraps
    // to case 0 like a hue of 0.
    switch (((sector % 6) + 6) % 6) {
    case 0:
        return {value, t, p};
    case 1:
        return {q, value, p};
    case 2:
        return {p, value, t};
    case 3:
        return {p, q, value};
    case 4:
        return {t, p, value};
    default:
        return {value, p, q};
    }
}

} // namespace

QString _newsticker_source_color(const QString& source, const QString& feed_url) {
    const QByteArray digest =
        QCryptographicHash::hash((source + u'|' + feed_url).toUtf8(), QCryptographicHash::Sha256);
    const auto byte = [&](int index) { return static_cast<unsigned char>(digest[index]); };
    // Sixteen digest bits give the hue in 0..1; bytes 0x80 and 0x00 give 32768/65535, about 0.5.
    const double hue = ((byte(0) << 8) | byte(1)) / 65535.0;
    // Saturation stays within 0.58..0.80 and value within 0.48..0.76.
    const double saturation = 0.58 + (byte(2) / 255.0) * 0.22;
    const double value = 0.48 + (byte(3) / 255.0) * 0.28;
    QString color = QStringLiteral("#");
    for (const double channel : hsv_to_rgb(hue, saturation, value)) {
        color +=
            QStringLiteral("%1").arg(static_cast<int>(channel * 255.0), 2, 16, QLatin1Char('0')).toUpper();
    }
    return color;
}

} // namespace merevane
