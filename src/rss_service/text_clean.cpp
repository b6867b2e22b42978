#include "rss_service/text_clean.h"

namespace merevane {
// Placeholder bodies until the cleaning rules land.
QString _clean_text(const QString& raw) { return raw.simplified(); }
QString decode_html_references(QStringView text) { return text.toString(); }
int match_html_named_reference(QStringView, char32_t[2], int* out_count) { *out_count = 0; return 0; }
bool is_unicode_space(char32_t c) { return QChar::isSpace(c); }
QString trim_unicode(const QString& text) { return text.trimmed(); }
} // namespace merevane
