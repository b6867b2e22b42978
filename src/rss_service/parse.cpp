/*
 * Turns a fetched feed document into headlines. parse_feed reads the document as given first; only
 * when that read fails does it build a repaired text and read again. A second failure becomes a
 * FeedError carrying the reader's message, and a success goes through _dedupe. Repair has two
 * stages: byte payloads are decoded to a QString (byte-order mark, then an ASCII-readable XML
 * declaration via ICU, then UTF-8 with replacement characters), and then repair_text makes stray
 * "&" and control characters acceptable to an XML reader. The repaired text is re-encoded as UTF-8
 * for the second read.
 */
#include "rss_service/parse.h"

#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/text_clean.h"
#include "rss_service/xml_document.h"

#include <QStringDecoder>
#include <climits>
#include <memory>
#include <unicode/ucnv.h>

namespace merevane {

namespace {

// The four white-space characters XML allows between declaration parts, tested here on raw bytes.
bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---------------------------------------------------------------------------------------------------------
// Repair: decoding

// One U+FFFD per maximal ill-formed subsequence, as the Unicode standard recommends.
QString decode_utf8_replacing(const char* data, qsizetype size) {
    QString out;
    // The reserve is always enough, since one byte never yields more than one UTF-16 unit and a
    // four-byte sequence yields two.
    out.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.append(QChar(lead));
            ++i;
            continue;
        }
        // `lower` and `upper` bound only the first continuation byte. E0 needs A0..BF and F0 needs
        // 90..BF to rule out overlong forms, ED stops at 9F to rule out surrogates, and F4 stops
        // at 8F to stay at or below U+10FFFF. The loop below resets the range to 80..BF after that
        // byte.
        int needed = 0;
        char32_t code = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code = lead & 0x0F;
            if (lead == 0xE0) {
                lower = 0xA0;
            } else if (lead == 0xED) {
                upper = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code = lead & 0x07;
            if (lead == 0xF0) {
                lower = 0x90;
            } else if (lead == 0xF4) {
                upper = 0x8F;
            }
        } else {
            // Continuation bytes 80..BF without a lead, C0, C1 and F5..FF each become one U+FFFD
            // on their own.
            out.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int taken = 0;
        while (taken < needed && j < size) {
            const unsigned char next = bytes[j];
            if (next < lower || next > upper) {
                break;
            }
            code = (code << 6) | (next & 0x3F);
            lower = 0x80;
            upper = 0xBF;
            ++j;
            ++taken;
        }
        // A sequence cut short by a bad or missing byte yields a single U+FFFD for the bytes taken
        // so far, and `i = j` leaves the offending byte to be read again as a new lead. E2 82 41
        // gives U+FFFD then "A", while E0 80 80 gives three U+FFFD because 80 is below A0 for E0.
        if (taken < needed) {
            out.append(QChar(0xFFFD));
        } else {
            const char32_t one[1] = {code};
            // fromUcs4 writes a surrogate pair for code points above U+FFFF.
            out.append(QString::fromUcs4(one, 1));
        }
        i = j;
    }
    return out;
}

// The encoding named by the XML declaration, read from an ASCII-compatible start.
QByteArray declared_encoding(const QByteArray& payload) {
    // Only the first 512 bytes are searched, so a declaration starting later is ignored and the
    // empty result sends the caller to its fallback.
    const QByteArray head = payload.left(512);
    qsizetype start = 0;
    while (start < head.size() && is_xml_space(head.at(start))) {
        ++start;
    }
    if (!head.mid(start).startsWith("<?xml")) {
        return {};
    }
    const qsizetype end = head.indexOf("?>", start);
    // Without "?>" the declaration runs to the end of the 512-byte head.
    const QByteArray decl = head.mid(start, end < 0 ? -1 : end - start);
    const qsizetype key = decl.indexOf("encoding");
    if (key < 0) {
        return {};
    }
    // 8 is the length of "encoding", and every malformed step below returns an empty name.
    // Example: `<?xml version="1.0" encoding = 'ISO-8859-1'?>` yields "ISO-8859-1".
    qsizetype pos = key + 8;
    while (pos < decl.size() && is_xml_space(decl.at(pos))) {
        ++pos;
    }
    if (pos >= decl.size() || decl.at(pos) != '=') {
        return {};
    }
    ++pos;
    while (pos < decl.size() && is_xml_space(decl.at(pos))) {
        ++pos;
    }
    if (pos >= decl.size() || (decl.at(pos) != '"' && decl.at(pos) != '\'')) {
        return {};
    }
    const char quote = decl.at(pos);
    const qsizetype close = decl.indexOf(quote, pos + 1);
    if (close < 0) {
        return {};
    }
    // The value is trimmed but its case is kept; the caller lowercases it.
    return decl.mid(pos + 1, close - pos - 1).trimmed();
}

// Decodes with an ICU converter; false when ICU does not know the name.
bool decode_with_icu(const QByteArray& name, const char* data, qsizetype size, QString& out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.constData(), &status);
    if (U_FAILURE(status) || converter == nullptr) {
        return false;
    }
    // The guard closes the converter on every return after a successful open.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(converter, &ucnv_close);
    // Keeps `size * 2 + 16` within the int32_t lengths ICU takes.
    if (size > INT_MAX / 2) {
        return false;
    }
    // Two UTF-16 units per input byte plus slack. Output that still does not fit makes ICU report
    // an overflow status, which counts as failure and sends the caller to the UTF-8 fallback.
    out.resize(size * 2 + 16);
    status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), data,
                      static_cast<int32_t>(size), &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    // Shrinks the buffer to the units ICU actually wrote.
    out.resize(length);
    return true;
}

// Checks run in order: UTF-8 mark, then the UTF-32 marks before the UTF-16 marks (FF FE 00 00
// would otherwise read as a UTF-16LE mark), then unmarked UTF-16 by its "<?" pattern, then the
// declared encoding, then UTF-8. Each check needs enough bytes, so an empty payload falls through
// to an empty string.
QString decode_payload(const QByteArray& payload) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
    const qsizetype size = payload.size();
    auto decode_as = [&](QStringConverter::Encoding encoding, qsizetype skip) {
        // `skip` drops the mark's bytes so the decoder sees only content.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return QString(decoder(QByteArrayView(payload).sliced(skip)));
    };
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // UTF-8 with a mark uses the same replacing decoder as the final fallback.
        return decode_utf8_replacing(payload.constData() + 3, size - 3);
    }
    if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) {
        return decode_as(QStringConverter::Utf32LE, 4);
    }
    if (size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
        return decode_as(QStringConverter::Utf32BE, 4);
    }
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return decode_as(QStringConverter::Utf16LE, 2);
    }
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return decode_as(QStringConverter::Utf16BE, 2);
    }
    // UTF-16 without a mark still shows its "<?" pattern.
    if (size >= 4 && bytes[0] == '<' && bytes[1] == 0 && bytes[2] == '?' && bytes[3] == 0) {
        return decode_as(QStringConverter::Utf16LE, 0);
    }
    if (size >= 4 && bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] == '?') {
        return decode_as(QStringConverter::Utf16BE, 0);
    }
    // Lowercasing makes the comparisons below case-insensitive, so "UTF-8" and "utf-8" are treated
    // alike; UTF-8 names are left to the replacing decoder at the end.
    const QByteArray name = declared_encoding(payload).toLower();
    // A declaration readable as ASCII cannot belong to a UTF-16 or UTF-32 document.
    const bool usable = !name.isEmpty() && name != "utf-8" && name != "utf8" && !name.startsWith("utf-16") &&
                        !name.startsWith("utf-32") && !name.startsWith("ucs");
    QString decoded;
    // An unknown name or an ICU error falls through to UTF-8.
    if (usable && decode_with_icu(name, payload.constData(), size, decoded)) {
        return decoded;
    }
    return decode_utf8_replacing(payload.constData(), size);
}

// ---------------------------------------------------------------------------------------------------------
// Repair: references and control characters

bool is_removed_control(char16_t c) {
    // C0 controls other than tab, line feed and carriage return, which XML 1.0 forbids in
    // documents.
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F);
}

bool is_ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool is_ascii_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool is_hex_digit(char16_t c) {
    return is_ascii_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII letters, digits and "_-.:" are the only characters the scan after "&" accepts; anything
// else ends the name.
bool is_name_char(char16_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == u'_' || c == u'-' || c == u'.' || c == u':';
}

// Names of general entities declared in the document's internal subset.
QList<QString> declared_entity_names(QStringView text) {
    // Scans the whole text, not only a DOCTYPE, for "<!ENTITY". `<!ENTITY foo "x">` adds "foo",
    // parameter entities marked "%" are skipped, and a name ends at white space or a quote.
    QList<QString> names;
    const QStringView marker = u"<!ENTITY";
    qsizetype pos = 0;
    while ((pos = text.indexOf(marker, pos)) >= 0) {
        pos += marker.size();
        while (pos < text.size() && text.at(pos).isSpace()) {
            ++pos;
        }
        if (pos < text.size() && text.at(pos) == u'%') {
            // `pos` already lies past "<!ENTITY", so the search continues after it.
            continue;
        }
        const qsizetype start = pos;
        while (pos < text.size() && !text.at(pos).isSpace() && text.at(pos) != u'"' &&
               text.at(pos) != u'\'') {
            ++pos;
        }
        if (pos > start) {
            names.append(text.mid(start, pos - start).toString());
        }
    }
    return names;
}

bool is_xml_entity(QStringView name) {
    // The five entities XML predefines; repair_text keeps these as written.
    return name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot" || name == u"apos";
}

// Length of a character reference at `pos` ("&#123;" or "&#x1F;"), 0 when there is none.
qsizetype character_reference_length(QStringView text, qsizetype pos) {
    // `pos` points at "&", so `pos + 2` skips "&#", and only lowercase "x" marks hex, as XML
    // requires. Example: "&#x1F;" at 0 gives 6, while "&#X1F;" or "&#12" without ";" gives 0.
    qsizetype i = pos + 2;
    const bool hex = i < text.size() && text.at(i) == u'x';
    if (hex) {
        ++i;
    }
    const qsizetype digits_start = i;
    while (i < text.size() &&
           (hex ? is_hex_digit(text.at(i).unicode()) : is_ascii_digit(text.at(i).unicode()))) {
        ++i;
    }
    if (i == digits_start || i >= text.size() || text.at(i) != u';') {
        return 0;
    }
    return i + 1 - pos;
}

void append_numeric_reference(QString& out, char32_t code) {
    // Decimal form; for example, U+00E9 becomes "&#233;".
    out += QStringLiteral("&#%1;").arg(static_cast<uint>(code));
}

// Copies the text while fixing each "&". Well-formed character references, entities declared in
// the document and the five XML entities stay; names the HTML table matches in full become numeric
// references; anything failing the name test gets its "&" escaped. Control characters are dropped
// everywhere, CDATA included. Example: "Tom & Jerry &#x41; &x;" becomes "Tom &amp; Jerry &#x41;
// &amp;x;".
QString repair_text(const QString& text) {
    const QList<QString> declared = declared_entity_names(text);
    QString out;
    // Slack for the four extra characters each escaped "&" adds.
    out.reserve(text.size() + text.size() / 16);
    const QStringView view(text);
    const qsizetype size = view.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = view.at(i).unicode();
        if (c == u'<' && view.mid(i).startsWith(u"<![CDATA[")) {
            qsizetype end = view.indexOf(u"]]>", i + 9);
            // An unterminated CDATA section runs to the end of the text, so nothing after its
            // start is escaped.
            end = end < 0 ? size : end + 3;
            for (qsizetype j = i; j < end; ++j) {
                if (!is_removed_control(view.at(j).unicode())) {
                    out.append(view.at(j));
                }
            }
            i = end;
            continue;
        }
        if (c != u'&') {
            if (!is_removed_control(c)) {
                out.append(view.at(i));
            }
            ++i;
            continue;
        }
        if (i + 1 < size && view.at(i + 1) == u'#') {
            const qsizetype length = character_reference_length(view, i);
            if (length > 0) {
                out.append(view.mid(i, length));
                i += length;
            } else {
                // "&#" without a complete reference, such as "&#;" or "&#12 ", keeps its following
                // text after an escaped "&".
                out.append(u"&amp;");
                ++i;
            }
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && is_name_char(view.at(end).unicode())) {
            ++end;
        }
        const QStringView name = view.mid(i + 1, end - i - 1);
        const bool terminated = end < size && view.at(end) == u';';
        // Declared names pass even when they would fail the letter-and-digit test below.
        if (terminated && !name.isEmpty() && declared.contains(name)) {
            out.append(view.mid(i, end + 1 - i));
            i = end + 1;
            continue;
        }
        // A candidate needs ";" and at least two characters, a letter first and only letters and
        // digits after, so "&a;" and "&a-b;" are escaped.
        bool reference = terminated && name.size() >= 2 && is_ascii_letter(name.at(0).unicode());
        for (qsizetype k = 1; reference && k < name.size(); ++k) {
            const char16_t n = name.at(k).unicode();
            reference = is_ascii_letter(n) || is_ascii_digit(n);
        }
        if (!reference) {
            out.append(u"&amp;");
            ++i;
            continue;
        }
        const QStringView whole = view.mid(i, end + 1 - i);
        if (!is_xml_entity(name)) {
            char32_t decoded[2] = {0, 0};
            int count = 0;
            // The view spans the name and its ";", so `used == end - i` holds only for an exact
            // match with ";", not for a shorter legacy prefix. Names the table does not match in
            // full are copied unchanged.
            const int used = match_html_named_reference(view.mid(i + 1, end - i), decoded, &count);
            if (used == end - i && count > 0) {
                // As numeric references the characters stay valid XML wherever they stand, "<" and quotes
                // too.
                for (int k = 0; k < count; ++k) {
                    append_numeric_reference(out, decoded[k]);
                }
                i = end + 1;
                continue;
            }
        }
        out.append(whole);
        i = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------

QString fetch_time_iso(const QDateTime& fetch_time) {
    // An invalid time, including a default-constructed one, means the current time.
    return fetch_time.isValid() ? to_utc_iso(fetch_time) : utc_now_iso();
}

[[noreturn]] void raise_unreadable(const FeedConfig& feed, const QString& parser_error) {
    // The feed name starts the message, followed by the reader's error text.
    throw FeedError(feed.name + QStringLiteral(": RSS/XML konnte nicht gelesen werden: ") + parser_error);
}

FeedDocumentResult read_repaired(const QString& repaired, const FeedConfig& feed,
                                 const QString& fetched_iso) {
    const QByteArray utf8 = repaired.toUtf8();
    // Repaired text reaches the reader as UTF-8 with the flag set, as in the QString overload;
    // only raw bytes are passed with false.
    return read_feed_document(utf8.constData(), utf8.size(), true, feed, fetched_iso);
}

} // namespace

// The first read gets the bytes unchanged. Any failure leads to exactly one repaired read, and
// that read's error, not the first, is reported.
QList<Headline> parse_feed(const QByteArray& payload, const FeedConfig& feed, const QDateTime& fetch_time) {
    const QString fetched_iso = fetch_time_iso(fetch_time);
    FeedDocumentResult result =
        read_feed_document(payload.constData(), payload.size(), false, feed, fetched_iso);
    if (!result.ok) {
        result = read_repaired(_repair_common_feed_xml_errors(payload), feed, fetched_iso);
        if (!result.ok) {
            raise_unreadable(feed, result.error);
        }
    }
    return _dedupe(result.headlines);
}

QList<Headline> parse_feed(const QString& payload, const FeedConfig& feed, const QDateTime& fetch_time) {
    const QString fetched_iso = fetch_time_iso(fetch_time);
    const QByteArray utf8 = payload.toUtf8();
    FeedDocumentResult result = read_feed_document(utf8.constData(), utf8.size(), true, feed, fetched_iso);
    if (!result.ok) {
        const QString repaired = _repair_common_feed_xml_errors(payload);
        // Repair left the text as it was, so a second read would fail the same way; the first
        // error is reported instead.
        if (repaired == payload) {
            raise_unreadable(feed, result.error);
        }
        result = read_repaired(repaired, feed, fetched_iso);
        if (!result.ok) {
            raise_unreadable(feed, result.error);
        }
    }
    return _dedupe(result.headlines);
}

QString _repair_common_feed_xml_errors(const QByteArray& payload) {
    // Decoding runs even for UTF-8 input, so invalid byte sequences become U+FFFD before the
    // references are fixed.
    return repair_text(decode_payload(payload));
}

QString _repair_common_feed_xml_errors(const QString& payload) {
    return repair_text(payload);
}

bool _is_feed_link_type(const QString& type) {
    // A case-folded substring test: "application/RSS+XML" and "application/atom+xml" match, while
    // "text/html" does not.
    const QString folded = case_fold(type);
    return folded.contains(QLatin1String("xml")) || folded.contains(QLatin1String("rss")) ||
           folded.contains(QLatin1String("atom"));
}

} // namespace merevane
