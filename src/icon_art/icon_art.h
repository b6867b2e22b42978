#pragma once

#include <QImage>
#include <QString>

namespace merevane {

// The tray icon: a small newspaper page on a rounded body in `color` (#RRGGBB), with shadow and glow.
// Returns a square ARGB32 (premultiplied) image of `size` pixels.
QImage create_tray_icon(const QString& color, int size = 64);

} // namespace merevane
