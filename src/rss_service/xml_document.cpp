/*
 * Turns an RSS or Atom payload into headlines by streaming libxml2 SAX2 events through a
 * FeedDocumentReader, without building a tree. read_feed_document gives each parse its own
 * context, points the element, text and reference handlers at small trampolines, and stores the
 * reader in the context's _private so the trampolines can find it. The reader counts element
 * depth; the root element decides whether items are "entry" (root "feed") or "item". Each open
 * item gets an ItemState and a result slot in start order; field and link elements open text
 * captures, links resolve against the xml:base stack, and an item's end tag turns its fields into
 * a Headline. Headlines are handed back only when the whole document parsed well-formed.
 */
#include "rss_service/xml_document.h"

#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "rss_service/text_clean.h"

#include <QUrl>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace merevane {

namespace {

// The document is read as a stream of SAX events: no tree is built, and each item collects exactly the
// fields it needs while the parser passes over it.

void ensure_parser_initialised() {
    // call_once makes xmlInitParser run a single time even when several threads start parsing
    // feeds at once.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Deleters for unique_ptr, so the context and the document are freed on every return path of
// read_feed_document.
struct ContextFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Never NOENT, DTDLOAD or HUGE: nothing outside the payload is read, and libxml2's own limits (text size,
// nesting depth, entity amplification) stay in force.
constexpr int BASE_PARSE_OPTIONS =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

// SAX2 reports namespaced attributes by URI, so xml:base is matched by this URI rather than by its
// "xml" prefix.
constexpr const char* XML_NAMESPACE_HREF = "http://www.w3.org/XML/1998/namespace";
// Bounds the recursion of decode_value through internal entities whose content refers to further
// entities; a reference nested deeper adds nothing.
constexpr int MAX_ENTITY_DEPTH = 8;

QString describe_error(const xmlError& error) {
    QString message = error.message ? QString::fromUtf8(error.message).trimmed() : QString();
    if (message.isEmpty()) {
        message = QStringLiteral("unknown XML error %1").arg(error.code);
    }
    if (error.line > 0) {
        message += QStringLiteral(": line %1, column %2").arg(error.line).arg(error.int2);
    }
    return message;
}

// Only the four XML white-space characters; the ASCII path of trimmed_folded uses it, and other
// text goes through trim_unicode.
bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so all bytes below 0x80 means the
// text is plain ASCII.
bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Trimmed and case-folded, as attribute comparisons need; ASCII text takes the short road.
std::string trimmed_folded(const std::string& value) {
    if (is_ascii(value)) {
        std::size_t begin = 0;
        std::size_t end = value.size();
        while (begin < end && is_xml_space(value[begin])) {
            ++begin;
        }
        while (end > begin && is_xml_space(value[end - 1])) {
            --end;
        }
        std::string out = value.substr(begin, end - begin);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    return case_fold(trim_unicode(QString::fromStdString(value))).toStdString();
}

// Expects an already trimmed and folded value, so " XHTML " from the type attribute matches as
// "xhtml".
bool is_xhtml_type(const std::string& folded_type) {
    return folded_type == "xhtml" || folded_type == "application/xhtml+xml";
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool has_scheme(const QString& address) {
    if (address.isEmpty() || address.at(0).unicode() > 0x7f || !address.at(0).isLetter()) {
        return false;
    }
    for (qsizetype i = 1; i < address.size(); ++i) {
        const char16_t c = address.at(i).unicode();
        if (c == u':') {
            return true;
        }
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!allowed) {
            return false;
        }
    }
    return false;
}

// An entity name that no declaration covers (a document whose external subset is never loaded may use
// "&auml;"): read as HTML would read it; an unknown name stays visible as written.
void append_undeclared_entity(const char* name, std::string& out) {
    const QString reference = QString::fromUtf8(name) + u';';
    char32_t decoded[2] = {0, 0};
    int count = 0;
    if (match_html_named_reference(reference, decoded, &count) == reference.size() && count > 0) {
        out += QString::fromUcs4(decoded, count).toStdString();
    } else {
        out += '&';
        out += reference.toStdString();
    }
}

// Zero, values past U+10FFFF and surrogates add nothing, so "&#0;" or "&#xD800;" in an attribute
// vanish.
void append_code_point(char32_t code, std::string& out) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return;
    }
    out += QString::fromUcs4(&code, 1).toStdString();
}

// FIELD_COUNT is both the size of the per-item arrays and the answer for "no field".
enum Field { TITLE, SUMMARY, DATE, ID, FIELD_COUNT };

// Which first-text field an element name feeds, or FIELD_COUNT.
Field field_of(const char* name) {
    switch (name[0]) {
    case 't':
        return std::strcmp(name, "title") == 0 ? TITLE : FIELD_COUNT;
    case 'd':
        if (std::strcmp(name, "description") == 0) {
            return SUMMARY;
        }
        return std::strcmp(name, "date") == 0 ? DATE : FIELD_COUNT;
    case 's':
        return std::strcmp(name, "summary") == 0 ? SUMMARY : FIELD_COUNT;
    case 'c':
        return std::strcmp(name, "content") == 0 ? SUMMARY : FIELD_COUNT;
    case 'e':
        return std::strcmp(name, "encoded") == 0 ? SUMMARY : FIELD_COUNT;
    case 'p':
        if (std::strcmp(name, "pubDate") == 0 || std::strcmp(name, "published") == 0) {
            return DATE;
        }
        return FIELD_COUNT;
    case 'u':
        return std::strcmp(name, "updated") == 0 ? DATE : FIELD_COUNT;
    case 'g':
        return std::strcmp(name, "guid") == 0 ? ID : FIELD_COUNT;
    case 'i':
        return std::strcmp(name, "id") == 0 ? ID : FIELD_COUNT;
    default:
        return FIELD_COUNT;
    }
}

// One per open item; items may nest, so several can be open and one field element can feed all of
// them. A field keeps the first text found; later elements of the same field are ignored.
struct ItemState {
    int depth = 0;
    std::size_t slot = 0;
    int source_depth = -1; // inside an Atom source element opened at this depth
    std::array<std::string, FIELD_COUNT> text;
    std::array<bool, FIELD_COUNT> found{};
    std::array<bool, FIELD_COUNT> held{}; // an XHTML element is still gathering this field
    QString article_link;
    QString fallback_link;

    // An item takes a field only outside an Atom source, when it has no text for it yet, and while
    // no XHTML capture is still gathering it.
    bool takes(Field field) const { return source_depth < 0 && !found[field] && !held[field]; }
    bool wants_link() const { return source_depth < 0 && article_link.isEmpty(); }
};

// Capture code one past the last Field, so OwnCapture::field can hold either a field or a link.
constexpr int LINK_CAPTURE = FIELD_COUNT;

// The own text of the innermost open element: it ends at the element's first child or its end tag.
struct OwnCapture {
    bool active = false;
    int depth = 0;
    int field = 0; // a Field, or LINK_CAPTURE
    std::vector<std::size_t> items;
    std::string text;
    std::string type;
    std::string rel;
};

// All text inside an XHTML element, until its end tag.
struct WholeCapture {
    int depth = 0;
    Field field = TITLE;
    std::vector<std::size_t> items;
    std::string text;
};

// One per element carrying xml:base; resolved is computed once, on the first resolve() while the
// entry is in scope.
struct BaseEntry {
    int depth = 0;
    QString raw;
    QUrl resolved;
    bool ready = false;
};

class FeedDocumentReader {
public:
    // Every captured string is capped at the payload size but never below 1 MiB (1 << 20), since
    // entity expansion can make text longer than the payload; a 200 KB feed still gets a
    // 1,048,576-byte cap.
    FeedDocumentReader(const FeedConfig& feed, const QString& fetched_iso, qsizetype payload_size)
        : feed_(feed), fetched_iso_(fetched_iso),
          capture_limit_(static_cast<std::size_t>(std::max<qsizetype>(payload_size, 1 << 20))) {}

    // read_feed_document stores the reader in the context's _private before parsing, which this
    // cast relies on.
    static FeedDocumentReader* from(void* ctx) {
        return static_cast<FeedDocumentReader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    }

    // Slots are in item start order, so nested items keep document order; items that ended without
    // a title leave empty slots, which are skipped.
    QList<Headline> take_headlines() {
        QList<Headline> headlines;
        headlines.reserve(static_cast<qsizetype>(slots_.size()));
        for (std::optional<Headline>& slot : slots_) {
            if (slot) {
                headlines.append(std::move(*slot));
            }
        }
        return headlines;
    }

    void start_element(xmlParserCtxt* ctxt, const char* name, int attribute_count,
                       const xmlChar** attributes) {
        // A child element ends the parent's own-text capture before depth moves down.
        if (own_.active && own_.depth == depth_) {
            finish_own_capture();
        }
        ++depth_;
        const Attributes attrs{ctxt, attribute_count, attributes};
        if (attribute_count > 0) {
            // The base is pushed before any link handling, so a link element's own xml:base
            // applies to its href.
            if (const xmlChar** base = attrs.find("base", XML_NAMESPACE_HREF)) {
                bases_.push_back({depth_, QString::fromStdString(attrs.value(base)), QUrl(), false});
            }
        }
        // Only the root element decides the item element name for the whole document.
        if (depth_ == 1) {
            atom_ = std::strcmp(name, "feed") == 0;
            item_name_ = atom_ ? "entry" : "item";
        }
        if (std::strcmp(name, item_name_) == 0) {
            ItemState item;
            item.depth = depth_;
            item.slot = slots_.size();
            slots_.emplace_back();
            items_.push_back(std::move(item));
            // The item element itself may carry a field name only in odd documents; it is looked at below.
        } else if (atom_ && !items_.empty() && std::strcmp(name, "source") == 0) {
            for (ItemState& item : items_) {
                if (item.source_depth < 0) {
                    item.source_depth = depth_;
                }
            }
            return;
        }
        // Elements outside any item, such as a channel title, are never captured.
        if (items_.empty()) {
            return;
        }
        const Field field = field_of(name);
        if (field != FIELD_COUNT) {
            start_field(attrs, field);
        } else if (name[0] == 'l' && std::strcmp(name, "link") == 0) {
            start_link(attrs);
        }
    }

    // Captures finish before the xml:base of this element is popped, so link text resolves against
    // it, and before the item ends, so its last field is in place when finish_item runs.
    void end_element() {
        if (own_.active && own_.depth == depth_) {
            finish_own_capture();
        }
        while (!whole_.empty() && whole_.back().depth == depth_) {
            finish_whole_capture();
        }
        if (!bases_.empty() && bases_.back().depth == depth_) {
            bases_.pop_back();
        }
        // Only items whose source opened at this depth leave it.
        for (ItemState& item : items_) {
            if (item.source_depth == depth_) {
                item.source_depth = -1;
            }
        }
        if (!items_.empty() && items_.back().depth == depth_) {
            finish_item(items_.back());
            items_.pop_back();
        }
        --depth_;
    }

    // Own text counts only at the capture's own depth; whole captures take text at every depth
    // beneath them.
    void characters(const char* text, int length) {
        if (own_.active && own_.depth == depth_) {
            append_bounded(own_.text, text, static_cast<std::size_t>(length));
        }
        for (WholeCapture& capture : whole_) {
            append_bounded(capture.text, text, static_cast<std::size_t>(length));
        }
    }

    void reference(xmlParserCtxt* ctxt, const char* name) {
        // Declared entities already arrived as characters; only names without a declaration remain.
        if (!(own_.active && own_.depth == depth_) && whole_.empty()) {
            return;
        }
        if (xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name)) != nullptr) {
            return;
        }
        std::string decoded;
        append_undeclared_entity(name, decoded);
        characters(decoded.data(), static_cast<int>(decoded.size()));
    }

private:
    // A view over the SAX2 attribute array. find matches the local name and the namespace URI, so
    // an unprefixed name like "href" only matches when the attribute has no namespace.
    struct Attributes {
        xmlParserCtxt* ctxt;
        int count;
        const xmlChar** values;

        // libxml2 hands over five pointers per attribute: local name, prefix, URI, value start, value end.
        const xmlChar** find(const char* local, const char* uri = nullptr) const {
            for (int i = 0; i < count; ++i) {
                const xmlChar** attr = values + 5 * i;
                if (std::strcmp(reinterpret_cast<const char*>(attr[0]), local) != 0) {
                    continue;
                }
                const char* attr_uri = reinterpret_cast<const char*>(attr[2]);
                if ((uri == nullptr && attr_uri == nullptr) ||
                    (uri != nullptr && attr_uri != nullptr && std::strcmp(uri, attr_uri) == 0)) {
                    return attr;
                }
            }
            return nullptr;
        }

        // The value is delimited by start and end pointers into the parser's buffer rather than
        // NUL-terminated, hence the pair.
        std::string value(const xmlChar** attr) const {
            const char* begin = reinterpret_cast<const char*>(attr[3]);
            const char* end = reinterpret_cast<const char*>(attr[4]);
            std::string out;
            decode_value(begin, end, out, 0);
            return out;
        }

        std::string value_of(const char* local) const {
            const xmlChar** attr = find(local);
            return attr ? value(attr) : std::string();
        }

        // Without entity substitution libxml2 leaves "&#38;" and "&name;" in attribute values.
        void decode_value(const char* begin, const char* end, std::string& out, int depth) const {
            // Fast path: with no '&' the range is copied in one step.
            const char* amp =
                static_cast<const char*>(std::memchr(begin, '&', static_cast<std::size_t>(end - begin)));
            if (amp == nullptr) {
                out.append(begin, end);
                return;
            }
            const char* pos = begin;
            while (pos < end) {
                if (*pos != '&') {
                    out += *pos++;
                    continue;
                }
                const char* semicolon =
                    static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
                if (semicolon == nullptr || out.size() > (1u << 20)) {
                    out.append(pos, end);
                    return;
                }
                const std::string name(pos + 1, semicolon);
                pos = semicolon + 1;
                if (!name.empty() && name[0] == '#') {
                    // strtoul stops at the first character that isn't a digit, so "&#12ab;" gives
                    // 12, and "&#;" gives 0, which append_code_point drops.
                    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                    append_code_point(static_cast<char32_t>(
                                          std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10)),
                                      out);
                    continue;
                }
                const xmlEntity* entity =
                    xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
                if (entity == nullptr) {
                    append_undeclared_entity(name.c_str(), out);
                } else if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY && entity->content) {
                    out += reinterpret_cast<const char*>(entity->content);
                } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && entity->content &&
                           depth < MAX_ENTITY_DEPTH) {
                    const char* content = reinterpret_cast<const char*>(entity->content);
                    decode_value(content, content + std::strlen(content), out, depth + 1);
                }
            }
        }
    };

    // Once the cap is reached, further text is dropped; with the cap at 1,048,576 and 1,048,000
    // bytes held, a 1,000-byte chunk adds only 576.
    void append_bounded(std::string& target, const char* text, std::size_t length) const {
        if (target.size() >= capture_limit_) {
            return;
        }
        target.append(text, std::min(length, capture_limit_ - target.size()));
    }

    // The open items that still take `field` (or, for LINK_CAPTURE, still want an article link), into
    // `out`, whose buffer is reused from element to element.
    void collect_items(int field, std::vector<std::size_t>& out) const {
        out.clear();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const bool wanted =
                field == LINK_CAPTURE ? items_[i].wants_link() : items_[i].takes(static_cast<Field>(field));
            if (wanted) {
                out.push_back(i);
            }
        }
    }

    // An XHTML-typed field marks the field as held for these items while its whole subtree is
    // gathered, so a nested element of the same name can't claim it first; any other type captures
    // the element's own text.
    void start_field(const Attributes& attrs, Field field) {
        collect_items(field, scratch_items_);
        if (scratch_items_.empty()) {
            return;
        }
        if (attrs.count > 0 && is_xhtml_type(trimmed_folded(attrs.value_of("type")))) {
            for (const std::size_t index : scratch_items_) {
                items_[index].held[field] = true;
            }
            whole_.push_back({depth_, field, scratch_items_, {}});
            return;
        }
        open_own_capture(field);
    }

    // An Atom-style href is taken at once. Without one, the element's text is captured as an
    // RSS-style link, and type and rel are kept for finish_own_capture.
    void start_link(const Attributes& attrs) {
        collect_items(LINK_CAPTURE, scratch_items_);
        if (scratch_items_.empty()) {
            return;
        }
        const QString href =
            attrs.count > 0 ? trim_unicode(QString::fromStdString(attrs.value_of("href"))) : QString();
        std::string type = attrs.count > 0 ? attrs.value_of("type") : std::string();
        std::string rel = attrs.count > 0 ? attrs.value_of("rel") : std::string();
        if (!href.isEmpty()) {
            consider_link(href, type, rel, scratch_items_);
            return;
        }
        open_own_capture(LINK_CAPTURE);
        own_.type = std::move(type);
        own_.rel = std::move(rel);
    }

    // The swap hands the collected indices to the capture and leaves the old buffer in
    // scratch_items_, which collect_items clears before the next use.
    void open_own_capture(int field) {
        own_.active = true;
        own_.depth = depth_;
        own_.field = field;
        own_.items.swap(scratch_items_);
        own_.text.clear();
    }

    // Empty text leaves the field open for a later element. Text of only white space still marks
    // the field found, and field_text later trims it to nothing.
    void finish_own_capture() {
        own_.active = false;
        if (own_.text.empty()) {
            return;
        }
        if (own_.field == LINK_CAPTURE) {
            const QString candidate = trim_unicode(QString::fromStdString(own_.text));
            if (!candidate.isEmpty()) {
                consider_link(candidate, own_.type, own_.rel, own_.items);
            }
            return;
        }
        const auto field = static_cast<Field>(own_.field);
        for (const std::size_t index : own_.items) {
            ItemState& item = items_[index];
            if (!item.found[field]) {
                item.found[field] = true;
                // With a single receiver the text is moved by swap instead of copied;
                // open_own_capture clears whatever the swap left behind.
                if (own_.items.size() == 1) {
                    item.text[field].swap(own_.text);
                } else {
                    item.text[field] = own_.text;
                }
            }
        }
    }

    // held is cleared for every receiver, even when the capture was empty or another element
    // already supplied the field.
    void finish_whole_capture() {
        WholeCapture& capture = whole_.back();
        for (const std::size_t index : capture.items) {
            ItemState& item = items_[index];
            item.held[capture.field] = false;
            if (!capture.text.empty() && !item.found[capture.field]) {
                item.found[capture.field] = true;
                item.text[capture.field] = capture.text;
            }
        }
        whole_.pop_back();
    }

    // JSON links are skipped by type or by _is_json_reference. rel "alternate" (any case, padded),
    // or no rel with a type that _is_feed_link_type refuses, gives an article link; anything else,
    // such as rel="self", can only become the fallback. Each item keeps the first of each kind.
    void consider_link(const QString& candidate, const std::string& raw_type, const std::string& raw_rel,
                       const std::vector<std::size_t>& items) {
        const QString resolved = resolve(candidate);
        if (resolved.isEmpty()) {
            return;
        }
        const std::string type = trimmed_folded(raw_type);
        if (type.find("json") != std::string::npos || _is_json_reference(resolved)) {
            return;
        }
        const std::string rel = trimmed_folded(raw_rel);
        const bool article =
            rel == "alternate" || (rel.empty() && !_is_feed_link_type(QString::fromStdString(type)));
        for (const std::size_t index : items) {
            ItemState& item = items_[index];
            if (article && item.article_link.isEmpty()) {
                item.article_link = resolved;
            } else if (!article && item.fallback_link.isEmpty()) {
                item.fallback_link = resolved;
            }
        }
    }

    // Absolute addresses stay as written; a relative one resolves against the xml:base in scope, each
    // base against the one above it and the outermost against the feed address.
    QString resolve(const QString& reference) {
        if (has_scheme(reference)) {
            return reference;
        }
        if (!feed_base_ready_) {
            feed_base_ = QUrl(feed_.url.trimmed(), QUrl::TolerantMode);
            feed_base_ready_ = true;
        }
        const QUrl* base = &feed_base_;
        for (BaseEntry& entry : bases_) {
            if (!entry.ready) {
                const QString value = entry.raw.trimmed();
                if (has_scheme(value)) {
                    entry.resolved = QUrl(value, QUrl::TolerantMode);
                } else if (base->isValid() && !base->scheme().isEmpty()) {
                    entry.resolved = base->resolved(QUrl(value, QUrl::TolerantMode));
                }
                entry.ready = true;
            }
            base = &entry.resolved;
        }
        // Without an absolute base, a relative reference can't be placed and the link is dropped.
        if (!base->isValid() || base->scheme().isEmpty()) {
            return {};
        }
        const QUrl relative(reference, QUrl::TolerantMode);
        if (!relative.isValid()) {
            return {};
        }
        const QUrl resolved = base->resolved(relative);
        if (!resolved.isValid() || resolved.scheme().isEmpty()) {
            return {};
        }
        // Readable non-ASCII characters, but no raw blanks in an address that we made up.
        return resolved.toString(QUrl::EncodeSpaces);
    }

    // Trimmed text of the first element that supplied the field, or an empty string when none did.
    QString field_text(const ItemState& item, Field field) const {
        return item.found[field] ? trim_unicode(QString::fromStdString(item.text[field])) : QString();
    }

    // An item without a title after cleaning gives no headline; its slot stays empty.
    void finish_item(const ItemState& item) {
        const QString title = _clean_text(field_text(item, TITLE));
        if (title.isEmpty()) {
            return;
        }
        Headline headline;
        headline.title = title;
        headline.summary = _clean_text(field_text(item, SUMMARY));
        headline.link = !item.article_link.isEmpty() ? item.article_link : item.fallback_link;
        // A date embedded in the title and summary comes first; only when it yields nothing is the
        // item's date element parsed.
        headline.published_iso =
            _parse_embedded_fractional_utc_date(headline.title + u' ' + headline.summary, fetched_iso_);
        if (headline.published_iso.isEmpty()) {
            headline.published_iso = _parse_date(field_text(item, DATE));
        }
        // The identity falls back from the id element to the link, then to name, title and date
        // joined by "|", which is why the date is settled first.
        QString raw_uid = field_text(item, ID);
        if (raw_uid.isEmpty()) {
            raw_uid = headline.link;
        }
        if (raw_uid.isEmpty()) {
            raw_uid = feed_.name + u'|' + headline.title + u'|' + headline.published_iso;
        }
        headline.uid = _stable_uid(feed_.name, raw_uid, headline.title);
        headline.source = feed_.name;
        headline.feed_url = feed_.url;
        headline.category = feed_.category;
        headline.language = feed_.language;
        headline.fetched_iso = fetched_iso_;
        slots_[item.slot] = std::move(headline);
    }

    // Both are references to the caller's objects, so the reader must not outlive them;
    // read_feed_document keeps it local.
    const FeedConfig& feed_;
    const QString& fetched_iso_;
    const std::size_t capture_limit_;
    // 0 between elements; the root element is at depth 1.
    int depth_ = 0;
    bool atom_ = false;
    const char* item_name_ = "item";
    // Open items, innermost last. Indices held by captures stay valid because any capture opened
    // inside an item ends before that item's end tag.
    std::vector<ItemState> items_;
    // One entry per item seen, indexed by ItemState::slot.
    std::vector<std::optional<Headline>> slots_;
    OwnCapture own_;
    std::vector<WholeCapture> whole_;
    std::vector<BaseEntry> bases_;
    // Reused buffer for collect_items, so each element doesn't allocate a fresh vector.
    std::vector<std::size_t> scratch_items_;
    QUrl feed_base_;
    bool feed_base_ready_ = false;
};

// Only the local name and the five-pointer attribute array are passed on; prefix, namespace URI,
// namespace declarations and the defaulted count are not used.
void on_start_element(void* ctx, const xmlChar* local_name, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    FeedDocumentReader::from(ctx)->start_element(static_cast<xmlParserCtxt*>(ctx),
                                                 reinterpret_cast<const char*>(local_name), attribute_count,
                                                 attributes);
}

void on_end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    FeedDocumentReader::from(ctx)->end_element();
}

void on_characters(void* ctx, const xmlChar* text, int length) {
    FeedDocumentReader::from(ctx)->characters(reinterpret_cast<const char*>(text), length);
}

void on_reference(void* ctx, const xmlChar* name) {
    FeedDocumentReader::from(ctx)->reference(static_cast<xmlParserCtxt*>(ctx),
                                             reinterpret_cast<const char*>(name));
}

} // namespace

// xmlCtxtReadMemory takes an int length, hence the INT_MAX check. With utf8_text the document is
// read as UTF-8 whatever its declaration says.
FeedDocumentResult read_feed_document(const char* data, qsizetype size, bool utf8_text,
                                      const FeedConfig& feed, const QString& fetched_iso) {
    ensure_parser_initialised();
    FeedDocumentResult result;
    if (size > INT_MAX) {
        result.error = QStringLiteral("document too large");
        return result;
    }
    std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        result.error = QStringLiteral("out of memory");
        return result;
    }
    // Each document has its own context and handler table, so errors are captured per parse and no
    // thread touches another one's state. The document and DTD handlers stay libxml2's: they keep the
    // internal subset's entity declarations, which the parser needs to expand internal entities.
    FeedDocumentReader reader(feed, fetched_iso, size);
    // These are the context's own handler table, so changing them affects only this parse.
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = on_start_element;
    sax->endElementNs = on_end_element;
    sax->characters = on_characters;
    // White space and CDATA go to the same handler, so no text inside a capture is lost.
    sax->ignorableWhitespace = on_characters;
    sax->cdataBlock = on_characters;
    sax->reference = on_reference;
    // Comments, processing instructions and the external subset event are ignored.
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->externalSubset = nullptr;
    ctxt->_private = &reader;
    const int options = BASE_PARSE_OPTIONS | (utf8_text ? XML_PARSE_IGNORE_ENC : 0);
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), nullptr,
                                                           utf8_text ? "UTF-8" : nullptr, options));
    // Any well-formedness error discards every headline, including items that finished before the
    // error.
    if (!doc || !ctxt->wellFormed) {
        result.error = describe_error(ctxt->lastError);
        return result;
    }
    result.headlines = reader.take_headlines();
    result.ok = true;
    return result;
}

} // namespace merevane
