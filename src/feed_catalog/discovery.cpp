/*
 * Finds feed links in HTML directory pages and judges which of them to test. collect_feed_links
 * picks the page encoding and runs libxml2's HTML parser with SAX callbacks that forward to a
 * LinkCollector. The collector records link tags announcing RSS, Atom or alternate content, and
 * every anchor with an href together with its visible text. The remaining functions filter and
 * label those links: _looks_like_feed_url judges an address by its path and query, and
 * _clean_discovered_name and _feed_name_from_url make display names. _local_network_refusal, with
 * _is_local_address and _is_local_ip, refuses hosts that are or resolve to addresses those
 * functions treat as local.
 */
#include "feed_catalog/feed_catalog.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <climits>
#include <cstring>

namespace merevane::feed_catalog {

namespace {

// Text of one anchor beyond this is navigation, not a name; keeping it would only cost memory.
constexpr qsizetype MAX_LABEL_BUFFER = 4096;

// A null value becomes an empty QString.
QString attr_text(const xmlChar* value) {
    return value == nullptr ? QString() : QString::fromUtf8(reinterpret_cast<const char*>(value));
}

// libxml2's HTML parser gives element and attribute names in lower case.
bool name_is(const xmlChar* name, const char* wanted) {
    return name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

// Collects links while libxml2 reads the page.
class LinkCollector {
public:
    explicit LinkCollector(const QUrl& page_url) : page_url_(page_url) {
        origin_ = page_url_.resolved(QUrl(QStringLiteral("/"))).toString(QUrl::FullyEncoded);
        if (origin_.endsWith(u'/')) {
            origin_.chop(1);
        }
    }

    // Moves the links out, so call it once, after parsing.
    QList<FoundLink> take() { return std::move(links_); }

    // A raw-text element only raises the depth so its text is ignored, and a link tag is handled
    // at once. An a tag starts a new anchor and discards any unclosed one. Any other tag inserts a
    // word break into the open anchor's text.
    void start_element(const xmlChar* name, const xmlChar** attributes) {
        if (is_raw_text(name)) {
            ++raw_text_depth_;
            return;
        }
        if (name_is(name, "link")) {
            link_tag(attributes);
            return;
        }
        if (name_is(name, "a")) {
            anchor_open_ = true;
            anchor_href_ = attribute(attributes, "href");
            anchor_text_.clear();
            return;
        }
        separate_text();
    }

    // The depth never drops below zero, so a stray closing tag cannot make later script text
    // count.
    void end_element(const xmlChar* name) {
        if (is_raw_text(name)) {
            raw_text_depth_ = qMax(0, raw_text_depth_ - 1);
            return;
        }
        if (!name_is(name, "a")) {
            separate_text();
            return;
        }
        // An anchor is recorded on its closing tag. One replaced by another a before closing is
        // lost, and one without an href is ignored.
        if (anchor_open_ && !anchor_href_.isEmpty()) {
            add(anchor_href_, QString::fromUtf8(anchor_text_).simplified());
        }
        anchor_open_ = false;
        anchor_href_.clear();
        anchor_text_.clear();
    }

    // Text counts only inside an open anchor with an href and outside raw-text elements.
    void characters(const xmlChar* text, int length) {
        if (!anchor_open_ || anchor_href_.isEmpty() || raw_text_depth_ > 0 || length <= 0) {
            return;
        }
        // A whole chunk is appended while the buffer is below the limit, so the buffer can end up
        // somewhat longer than MAX_LABEL_BUFFER.
        if (anchor_text_.size() >= MAX_LABEL_BUFFER) {
            return;
        }
        anchor_text_.append(reinterpret_cast<const char*>(text), length);
    }

private:
    static bool is_raw_text(const xmlChar* name) {
        return name_is(name, "script") || name_is(name, "style") || name_is(name, "template");
    }

    // attributes is libxml2's null-terminated array of alternating names and values. The first
    // matching name wins.
    static QString attribute(const xmlChar** attributes, const char* wanted) {
        if (attributes == nullptr) {
            return {};
        }
        for (const xmlChar** pair = attributes; pair[0] != nullptr; pair += 2) {
            if (name_is(pair[0], wanted)) {
                return attr_text(pair[1]);
            }
        }
        return {};
    }

    // Pieces of text in different elements are separate words ("<b>Wissen</b><i>Technik</i>").
    void separate_text() {
        // No space is added before any text, so labels never start with one. simplified() later
        // collapses runs of spaces.
        if (anchor_open_ && !anchor_text_.isEmpty() && anchor_text_.size() < MAX_LABEL_BUFFER) {
            anchor_text_ += ' ';
        }
    }

    // The tag counts when its type mentions rss or atom, or its rel contains alternate. Alternate
    // links of any type are collected and left for _looks_like_feed_url to judge.
    void link_tag(const xmlChar** attributes) {
        const QString href = attribute(attributes, "href");
        if (href.isEmpty()) {
            return;
        }
        const QString type = attribute(attributes, "type").toLower();
        const QString rel = attribute(attributes, "rel").toLower();
        if (type.contains(QLatin1String("rss")) || type.contains(QLatin1String("atom")) ||
            rel.contains(QLatin1String("alternate"))) {
            add(href, attribute(attributes, "title").simplified());
        }
    }

    // Addresses that do not resolve to a valid URL are dropped. Duplicates are kept, and the
    // caller's tested set removes them.
    void add(const QString& href, const QString& label) {
        const QString trimmed = href.trimmed();
        // Absolute addresses in plain ASCII need no resolving; most links of a directory page are
        // relative or like that, and resolving every one would cost more than reading the page.
        if (plain_absolute(trimmed)) {
            links_.append(FoundLink{trimmed, label});
            return;
        }
        // The same for a path from the root without dot segments: the page's origin and the path.
        if (!origin_.isEmpty() && trimmed.startsWith(u'/') && !trimmed.startsWith(QLatin1String("//")) &&
            !trimmed.contains(QLatin1String("/.")) && plain_ascii(trimmed)) {
            links_.append(FoundLink{origin_ + trimmed, label});
            return;
        }
        // Everything else goes through QUrl: relative paths, protocol-relative links, dot
        // segments, percent escapes and non-ASCII text.
        const QUrl resolved = page_url_.resolved(QUrl(trimmed));
        if (!resolved.isValid()) {
            return;
        }
        links_.append(FoundLink{resolved.toString(QUrl::FullyEncoded), label});
    }

    static bool plain_absolute(const QString& href) {
        return (href.startsWith(QLatin1String("https://")) || href.startsWith(QLatin1String("http://"))) &&
               plain_ascii(href);
    }

    // Rejects control characters, space, non-ASCII characters and characters QUrl would encode or
    // reinterpret. A % escape is also rejected, so QUrl settles how it is spelled.
    static bool plain_ascii(const QString& href) {
        for (const QChar c : href) {
            const char16_t u = c.unicode();
            if (u <= 0x20 || u >= 0x7f || u == u'\\' || u == u'%' || u == u'"' || u == u'<' || u == u'>') {
                return false;
            }
        }
        return true;
    }

    QUrl page_url_;
    QString origin_; // "scheme://host[:port]" of the page
    QList<FoundLink> links_;
    bool anchor_open_ = false;
    QString anchor_href_;
    QByteArray anchor_text_; // UTF-8 as libxml2 hands it over; converted once per anchor
    // Nesting depth of script, style and template elements.
    int raw_text_depth_ = 0;
};

// libxml2 passes the parser context to every SAX callback. collect_feed_links stores the collector
// in its _private field.
LinkCollector* collector_of(void* context) {
    auto* parser = static_cast<htmlParserCtxtPtr>(context);
    return static_cast<LinkCollector*>(parser->_private);
}

void on_start_element(void* context, const xmlChar* name, const xmlChar** attributes) {
    collector_of(context)->start_element(name, attributes);
}

void on_end_element(void* context, const xmlChar* name) {
    collector_of(context)->end_element(name);
}

void on_characters(void* context, const xmlChar* text, int length) {
    collector_of(context)->characters(text, length);
}

// Script and style bodies come here; they never name anything.
void on_raw_text(void*, const xmlChar*, int) {}

// Hostile pages produce endless complaints; none of them matters for finding links.
void on_structured_error(void*, xmlErrorPtr) {}

// Takes the first charset parameter, quotes optional: text/html; charset="ISO-8859-1" gives
// ISO-8859-1.
QByteArray charset_of(const QString& content_type) {
    static const QRegularExpression pattern(QStringLiteral(R"(charset\s*=\s*["']?([A-Za-z0-9._:\-]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(content_type);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// Checks structure only. A lead byte from 0xC2–0xDF, 0xE0–0xEF or 0xF0–0xF4 needs 1, 2 or 3
// following bytes of the form 10xxxxxx. Any other byte at or above 0x80 fails.
bool valid_utf8(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // A lead byte whose continuation bytes would run past the end makes the input invalid.
        if (i + extra >= size) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

// Order of precedence: the header's charset, then a byte-order mark, then a meta charset within
// the first 1024 bytes. Failing those, UTF-8 if the whole body passes valid_utf8, otherwise
// windows-1252.
QByteArray _page_encoding(const QByteArray& html, const QString& content_type) {
    if (QByteArray declared = charset_of(content_type); !declared.isEmpty()) {
        return declared;
    }
    if (html.startsWith("\xEF\xBB\xBF")) {
        return QByteArrayLiteral("UTF-8");
    }
    if (html.startsWith("\xFF\xFE")) {
        return QByteArrayLiteral("UTF-16LE");
    }
    if (html.startsWith("\xFE\xFF")) {
        return QByteArrayLiteral("UTF-16BE");
    }
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9._:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // Reading as Latin-1 maps every byte to one character, so the pattern finds ASCII tag text in
    // any ASCII-compatible encoding.
    const QRegularExpressionMatch match = meta.match(QString::fromLatin1(html.left(1024)));
    if (match.hasMatch()) {
        return match.captured(1).toLatin1();
    }
    return valid_utf8(html) ? QByteArrayLiteral("UTF-8") : QByteArrayLiteral("windows-1252");
}

QList<FoundLink> collect_feed_links(const QByteArray& html, const QUrl& page_url, const QString& content_type) {
    if (html.isEmpty()) {
        return {};
    }
    // libxml2 accepts repeated calls to xmlInitParser.
    xmlInitParser();
    QByteArray encoding = _page_encoding(html, content_type);
    // The handler is looked up only to test whether libxml2 knows the name, and is closed again at
    // once. An unknown name falls back to windows-1252.
    if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.constData())) {
        xmlCharEncCloseFunc(handler);
    } else {
        encoding = QByteArrayLiteral("windows-1252");
    }

    LinkCollector collector(page_url);
    htmlParserCtxtPtr parser = htmlNewParserCtxt();
    if (parser == nullptr) {
        return {};
    }
    // The context's own handler would build a tree; this one only reports what the collector needs.
    std::memset(parser->sax, 0, sizeof(htmlSAXHandler));
    // Marks the cleared handler as initialized, so libxml2 uses it as given. Every callback not
    // set below stays null.
    parser->sax->initialized = XML_SAX2_MAGIC;
    parser->sax->startElement = on_start_element;
    parser->sax->endElement = on_end_element;
    parser->sax->characters = on_characters;
    parser->sax->cdataBlock = on_raw_text;
    parser->sax->serror = on_structured_error;
    // The collector lives on this stack frame. The parse below completes before the function
    // returns, so the pointer is never used after that.
    parser->_private = &collector;
    // NONET: nothing outside the page is ever loaded.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_NOBLANKS | HTML_PARSE_NOIMPLIED;
    // The length is clamped to int because the API takes int. The returned document is freed right
    // away, since only the callbacks' results are used.
    htmlDocPtr document =
        htmlCtxtReadMemory(parser, html.constData(), static_cast<int>(qMin<qsizetype>(html.size(), INT_MAX)),
                           nullptr, encoding.constData(), options);
    if (document != nullptr) {
        xmlFreeDoc(document);
    }
    htmlFreeParserCtxt(parser);
    return collector.take();
}

// Requires http or https and a host. Rejects paths mentioning oembed or rss-reader, or ending in
// one of the listed directory names. It then accepts a path ending in .rss, .atom or .xml, or
// containing /feed, rssfeed or /rss, or rss in the query. /news/feed/ passes through /feed, while
// /service/rss-feeds/ fails once its trailing slash is removed.
bool _looks_like_feed_url(const QString& url) {
    const QUrl parsed(url.trimmed());
    const QString scheme = parsed.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || parsed.host().isEmpty()) {
        return false;
    }
    const QString path = parsed.path().toLower();
    const QString query = parsed.query().toLower();
    if (path.contains(QLatin1String("oembed")) || path.contains(QLatin1String("rss-reader"))) {
        return false;
    }
    QString bare = path;
    while (bare.endsWith(u'/')) {
        bare.chop(1);
    }
    for (const char* directory : {"rss-feeds", "rssfeeds", "rss-angebot", "sonstiges/rss"}) {
        if (bare.endsWith(QLatin1String(directory))) {
            return false;
        }
    }
    for (const char* ending : {".rss", ".atom", ".xml"}) {
        if (path.endsWith(QLatin1String(ending))) {
            return true;
        }
    }
    return path.contains(QLatin1String("/feed")) || path.contains(QLatin1String("rssfeed")) ||
           path.contains(QLatin1String("/rss")) || query.contains(QLatin1String("rss"));
}

QString _feed_name_from_url(const QString& url, const QString& page_name) {
    QString path = QUrl(url.trimmed()).path();
    while (path.startsWith(u'/')) {
        path.remove(0, 1);
    }
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    if (path.isEmpty()) {
        path = QStringLiteral("RSS");
    }
    QString segment = path.section(u'/', -1);
    segment.remove(QLatin1String(".xml"));
    segment.remove(QLatin1String(".rss"));
    segment.replace(u'-', u' ').replace(u'_', u' ');
    return QStringLiteral("%1: %2").arg(page_name, _clean_discovered_name(segment.left(60)));
}

// Format characters are dropped unless they are whitespace. Control characters and line or
// paragraph separators become spaces, so they still separate words. The result is simplified and
// cut to MAX_DISCOVERED_NAME_LENGTH.
QString _clean_discovered_name(const QString& label) {
    QString cleaned;
    cleaned.reserve(label.size());
    for (const QChar c : label) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            // Line breaks and tabs still separate words.
            if (c.isSpace() || category != QChar::Other_Format) {
                cleaned += QLatin1Char(' ');
            }
            continue;
        }
        cleaned += c;
    }
    cleaned = cleaned.simplified();
    if (cleaned.size() > MAX_DISCOVERED_NAME_LENGTH) {
        qsizetype cut = MAX_DISCOVERED_NAME_LENGTH;
        // If the last kept code unit is a high surrogate, the cut moves one earlier so a surrogate
        // pair is never split.
        if (cleaned.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        cleaned = cleaned.left(cut).trimmed();
    }
    return cleaned;
}

// An empty host counts as local. For names, localhost, *.localhost, *.local and any name without a
// dot are local. A name that parses as an IP once trailing dots are removed is checked as an
// address.
bool _is_local_address(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(host)) {
        QString name = host;
        while (name.endsWith(u'.')) {
            name.chop(1);
        }
        return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")) ||
               name.endsWith(QLatin1String(".local")) || !name.contains(u'.') ||
               (address.setAddress(name) && _is_local_ip(address));
    }
    return _is_local_ip(address);
}

// IPv4 addresses, and IPv6 addresses that carry an IPv4 address, are tested against a fixed list
// of networks. The mask keeps the top bits: 12 bits gives 0xFFF00000.
bool _is_local_ip(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (address.protocol() == QAbstractSocket::IPv4Protocol || mapped) {
        const struct {
            quint32 network;
            int bits;
        } ranges[] = {{0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},
                      {0xA9FE0000, 16}, {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 3}};
        for (const auto& range : ranges) {
            const quint32 mask = 0xFFFFFFFFu << (32 - range.bits);
            if ((v4 & mask) == range.network) {
                return true;
            }
        }
        return false;
    }
    // Any other protocol counts as local, as do IPv6 loopback, the unspecified address and
    // multicast. Otherwise the address is local if its first byte masked with 0xFE is 0xFC, or if
    // its first ten bits match 0xFE followed by 10.
    if (address.protocol() != QAbstractSocket::IPv6Protocol || address.isLoopback() ||
        address == QHostAddress(QHostAddress::AnyIPv6) || address.isMulticast()) {
        return true;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    const bool unique_local = (bytes[0] & 0xFE) == 0xFC;
    const bool link_local = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
    return unique_local || link_local;
}

// Allowed hosts pass first, compared case-insensitively, even when local. Names and literals are
// then judged without a lookup, and a non-local IP literal passes as is. Any other name is
// resolved and refused if any of its addresses is local, with that address named in the message. A
// name that yields no addresses passes.
QString _local_network_refusal(const QUrl& url, const QStringList& allowed_hosts,
                               const HostResolver& resolve) {
    const QString host = url.host();
    if (allowed_hosts.contains(host, Qt::CaseInsensitive)) {
        return {};
    }
    const QString refusal = QStringLiteral("Adresse im lokalen Netz wird nicht abgerufen: %1").arg(host);
    if (_is_local_address(url)) {
        return refusal;
    }
    if (QHostAddress literal; literal.setAddress(host)) {
        return {};
    }
    // A public-looking name may still point into the user's network. The name is looked up once more
    // when connecting; a resolver that answers differently then is out of reach here, but no name that
    // points there now is ever fetched.
    const QList<QHostAddress> addresses = resolve ? resolve(host) : QHostInfo::fromName(host).addresses();
    for (const QHostAddress& address : addresses) {
        if (_is_local_ip(address)) {
            return QStringLiteral("%1 (%2)").arg(refusal, address.toString());
        }
    }
    return {};
}

} // namespace merevane::feed_catalog
