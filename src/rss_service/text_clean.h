#pragma once

#include <QString>
#include <QStringView>

namespace merevane {

// HTML character references decoded as HTML5 does (named ones, legacy names without ";",
// decimal and hexadecimal), tags replaced by a blank, white space collapsed, trimmed.
QString _clean_text(const QString& raw);

// Only the reference decoding step of _clean_text.
QString decode_html_references(QStringView text);

// The code point of an HTML5 named reference given without "&" (e.g. "auml;" or "auml"), written into
// `out` (one or two code points); returns how many characters of `name` were used, 0 when none matches.
int match_html_named_reference(QStringView name, char32_t out[2], int* out_count);

// Unicode white space as Python's str.isspace() knows it (the no-break space included).
bool is_unicode_space(char32_t c);
QString trim_unicode(const QString& text);

} // namespace merevane
