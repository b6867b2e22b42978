#include "rss_service/parse.h"

namespace merevane {
// Placeholder bodies until the JSON reference rules land.
bool _is_json_reference(const QString&) { return false; }
QString _strip_json_references(const QString& text) { return text; }
} // namespace merevane
