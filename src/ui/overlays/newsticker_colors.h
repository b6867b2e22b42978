#pragma once

#include <QString>

namespace merevane {

// The marker colour of a Newsticker source ("#RRGGBB"): stable per source name and feed address, spread
// over all hues with moderate saturation and brightness so the dark text stays readable beside it.
QString _newsticker_source_color(const QString& source, const QString& feed_url);

} // namespace merevane
