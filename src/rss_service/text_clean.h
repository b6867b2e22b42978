#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace merevane {

// HTML character references decoded as HTML5 does (named ones, legacy names without ";",
// decimal and hexadecimal), markup replaced by a blank, white space collapsed, trimmed. Markup is what an
// HTML tokenizer reads as such: "<" followed by a letter, "/", "!" or "?" up to the next ">" (a comment
// "<!--" up to "-->"); any other "<" and ">" stay as text.
QString _clean_text(const QString& raw);

// Only the reference decoding step of _clean_text.
QString decode_html_references(QStringView text);

// The code point of an HTML5 named reference given without "&" (e.g. "auml;" or "auml"), written into
// `out` (one or two code points); returns how many characters of `name` were used, 0 when none matches.
int match_html_named_reference(QStringView name, char32_t out[2], int* out_count);

// Unicode white space as Python's str.isspace() knows it (the no-break space included).
bool is_unicode_space(char32_t c);
QString trim_unicode(const QString& text);
// Decimal digits of any script (general category Nd).
bool is_unicode_digit(char32_t c);
// Letters of any script, digits and other numbers, and "_": what separates words at a word boundary.
bool is_word_char(char32_t c);

// Code points of a UTF-16 text (a lone surrogate stays as it is) and back.
std::u32string to_code_points(QStringView text);
QString from_code_points(std::u32string_view text);

// The first `count` characters (code points, so a surrogate pair is never split).
QString _first_chars(const QString& text, int count);
// `text` without trailing white space (any Unicode white space).
QString _strip_trailing_space(const QString& text);

} // namespace merevane
