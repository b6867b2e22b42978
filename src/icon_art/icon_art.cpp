#include "icon_art/icon_art.h"

namespace merevane {
// Placeholder until the drawing lands.
QImage create_tray_icon(const QString&, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
} // namespace merevane
