#include "rss_service/parse.h"

#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/text_clean.h"

#include <QStringDecoder>
#include <QUrl>
#include <array>
#include <climits>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>
#include <string>
#include <unicode/ucnv.h>
#include <unordered_map>
#include <vector>

namespace merevane {

namespace {

// ---------------------------------------------------------------------------------------------------------
// libxml2 documents

void ensure_parser_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ContextFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

struct XmlParseResult {
    DocPtr doc;
    QString error;
};

// Never NOENT, DTDLOAD or HUGE: entities stay references in the tree (expanded by us within a budget),
// nothing outside the payload is ever read, and libxml2's own size limits stay in force.
constexpr int BASE_PARSE_OPTIONS =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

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

// Each call has its own parser context, so errors are captured per document and threads never share state.
XmlParseResult parse_xml(const char* data, qsizetype size, bool utf8_text) {
    ensure_parser_initialised();
    XmlParseResult result;
    if (size > INT_MAX) {
        result.error = QStringLiteral("document too large");
        return result;
    }
    std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        result.error = QStringLiteral("out of memory");
        return result;
    }
    const int options = BASE_PARSE_OPTIONS | (utf8_text ? XML_PARSE_IGNORE_ENC : 0);
    xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), nullptr,
                                    utf8_text ? "UTF-8" : nullptr, options);
    if (doc == nullptr || !ctxt->wellFormed) {
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
        result.error = describe_error(ctxt->lastError);
        return result;
    }
    result.doc.reset(doc);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Text of the tree

// Internal entities are expanded while text is collected; the budget caps what a document can make us
// produce, so nested entity definitions cannot amplify a small payload into gigabytes.
struct ExpansionBudget {
    qsizetype remaining = 0;
    bool exhausted = false;
};

constexpr int MAX_ENTITY_DEPTH = 8;

void append_node_text(const xmlNode* node, std::string& out, ExpansionBudget& budget, bool descend,
                      int depth);

// A document with an external subset that is never loaded may use HTML names such as "&auml;" without
// declaring them; they read as HTML would read them, and unknown names stay visible as written.
void append_undeclared_entity(const xmlNode* ref, std::string& out) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(ref->name)) + u';';
    char32_t decoded[2] = {0, 0};
    int count = 0;
    if (match_html_named_reference(name, decoded, &count) == name.size() && count > 0) {
        out += QString::fromUcs4(decoded, count).toStdString();
    } else {
        out += '&';
        out += name.toStdString();
    }
}

void append_entity(const xmlNode* ref, std::string& out, ExpansionBudget& budget, bool descend, int depth) {
    // Without entity substitution the reference node's children field points at the declaration.
    const auto* entity = reinterpret_cast<const xmlEntity*>(ref->children);
    if (entity == nullptr) {
        append_undeclared_entity(ref, out);
        return;
    }
    if (entity->type != XML_ENTITY_DECL || depth >= MAX_ENTITY_DEPTH) {
        return;
    }
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        return;
    }
    for (const xmlNode* child = entity->children; child != nullptr; child = child->next) {
        if (budget.exhausted) {
            return;
        }
        if (!descend && child->type == XML_ELEMENT_NODE) {
            return;
        }
        append_node_text(child, out, budget, descend, depth + 1);
    }
}

void append_node_text(const xmlNode* node, std::string& out, ExpansionBudget& budget, bool descend,
                      int depth) {
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        if (node->content != nullptr) {
            const std::size_t length = std::strlen(reinterpret_cast<const char*>(node->content));
            if (depth > 0) {
                if (budget.remaining < static_cast<qsizetype>(length)) {
                    budget.exhausted = true;
                    budget.remaining = 0;
                    return;
                }
                budget.remaining -= static_cast<qsizetype>(length);
            }
            out.append(reinterpret_cast<const char*>(node->content), length);
        }
        break;
    case XML_ENTITY_REF_NODE:
        append_entity(node, out, budget, descend, depth);
        break;
    case XML_ELEMENT_NODE:
        if (descend) {
            for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
                append_node_text(child, out, budget, true, depth);
            }
        }
        break;
    default:
        break;
    }
}

// The text between the start tag and the first child element; comments and processing instructions
// before that element do not end it. Returns false when there is no such text at all.
bool own_text(const xmlNode* element, std::string& out, ExpansionBudget& budget) {
    out.clear();
    bool any = false;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            break;
        }
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE ||
            child->type == XML_ENTITY_REF_NODE) {
            append_node_text(child, out, budget, false, 0);
            any = any || !out.empty();
        }
    }
    return any;
}

// All character data inside the element, joined without separators.
bool whole_text(const xmlNode* element, std::string& out, ExpansionBudget& budget) {
    out.clear();
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        append_node_text(child, out, budget, true, 0);
    }
    return !out.empty();
}

// An attribute value with its entity references expanded; `found` tells an empty value from a missing one.
std::string attribute_value(const xmlNode* element, const char* name, ExpansionBudget& budget,
                            const char* ns_href = nullptr) {
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (std::strcmp(reinterpret_cast<const char*>(attr->name), name) != 0) {
            continue;
        }
        const char* attr_ns = attr->ns ? reinterpret_cast<const char*>(attr->ns->href) : nullptr;
        if ((ns_href == nullptr) != (attr_ns == nullptr) ||
            (ns_href != nullptr && std::strcmp(ns_href, attr_ns) != 0)) {
            continue;
        }
        const xmlNode* first = attr->children;
        if (first != nullptr && first->next == nullptr && first->type == XML_TEXT_NODE && first->content) {
            return reinterpret_cast<const char*>(first->content);
        }
        std::string value;
        for (const xmlNode* child = first; child != nullptr; child = child->next) {
            append_node_text(child, value, budget, false, 0);
        }
        return value;
    }
    return {};
}

bool has_attribute(const xmlNode* element, const char* name, const char* ns_href) {
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0 && attr->ns != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(attr->ns->href), ns_href) == 0) {
            return true;
        }
    }
    return false;
}

constexpr const char* XML_NAMESPACE_HREF = "http://www.w3.org/XML/1998/namespace";

// libxml2 already splits namespaced names; a prefix it could not bind stays in the name.
const char* local_name_of(const xmlNode* node) {
    const char* name = reinterpret_cast<const char*>(node->name);
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool is_ascii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

bool is_xhtml_type(const std::string& folded_type) {
    return folded_type == "xhtml" || folded_type == "application/xhtml+xml";
}

// ---------------------------------------------------------------------------------------------------------
// Links

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool has_scheme(const QString& address) {
    if (address.isEmpty() || !address.at(0).isLetter() || address.at(0).unicode() > 0x7f) {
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

// The base addresses of one document: the feed address, refined by every xml:base on the way down.
class BaseResolver {
public:
    BaseResolver(const QString& feed_url, ExpansionBudget& budget) : feed_url_(feed_url), budget_(budget) {}

    // An absolute address for `reference` as seen from `element`, or "" when none can be made.
    QString resolve(const QString& reference, const xmlNode* element) {
        if (has_scheme(reference)) {
            return reference;
        }
        const QUrl base = base_for(element);
        if (!base.isValid() || base.scheme().isEmpty()) {
            return {};
        }
        const QUrl relative(reference, QUrl::TolerantMode);
        if (!relative.isValid()) {
            return {};
        }
        const QUrl resolved = base.resolved(relative);
        if (!resolved.isValid() || resolved.scheme().isEmpty()) {
            return {};
        }
        return resolved.toString();
    }

private:
    const QUrl& feed_base() {
        if (!feed_base_ready_) {
            feed_base_ = QUrl(feed_url_.trimmed(), QUrl::TolerantMode);
            feed_base_ready_ = true;
        }
        return feed_base_;
    }

    QUrl base_for(const xmlNode* element) {
        const xmlNode* holder = element;
        while (holder != nullptr && holder->type == XML_ELEMENT_NODE &&
               !has_attribute(holder, "base", XML_NAMESPACE_HREF)) {
            holder = holder->parent;
        }
        if (holder == nullptr || holder->type != XML_ELEMENT_NODE) {
            return feed_base();
        }
        const auto cached = cache_.find(holder);
        if (cached != cache_.end()) {
            return cached->second;
        }
        const QUrl outer = base_for(holder->parent);
        const QString value =
            QString::fromStdString(attribute_value(holder, "base", budget_, XML_NAMESPACE_HREF)).trimmed();
        QUrl base;
        if (has_scheme(value)) {
            base = QUrl(value, QUrl::TolerantMode);
        } else if (outer.isValid() && !outer.scheme().isEmpty()) {
            base = outer.resolved(QUrl(value, QUrl::TolerantMode));
        }
        cache_.emplace(holder, base);
        return base;
    }

    QString feed_url_;
    ExpansionBudget& budget_;
    QUrl feed_base_;
    bool feed_base_ready_ = false;
    std::unordered_map<const xmlNode*, QUrl> cache_;
};

// ---------------------------------------------------------------------------------------------------------
// Items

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

struct ItemFields {
    std::array<std::string, FIELD_COUNT> text;
    std::array<bool, FIELD_COUNT> found{};
    QString article_link;
    QString fallback_link;
};

class DocumentReader {
public:
    DocumentReader(const FeedConfig& feed, qsizetype payload_size)
        : budget_{std::max<qsizetype>(payload_size, 1 << 20), false}, resolver_(feed.url, budget_) {}

    // One pre-order walk over the item gathers every field it needs.
    ItemFields read_item(const xmlNode* item, bool atom) {
        ItemFields fields;
        int pending = FIELD_COUNT;
        const xmlNode* node = item;
        while (node != nullptr) {
            bool descend = true;
            if (node->type == XML_ELEMENT_NODE) {
                const char* name = local_name_of(node);
                if (atom && node != item && std::strcmp(name, "source") == 0) {
                    // The entry's origin feed is described there; none of it belongs to the entry.
                    descend = false;
                } else {
                    const Field field = field_of(name);
                    if (field != FIELD_COUNT && !fields.found[field]) {
                        pending -= take_first_text(node, field, fields);
                    } else if (name[0] == 'l' && std::strcmp(name, "link") == 0 &&
                               fields.article_link.isEmpty()) {
                        consider_link(node, fields);
                    }
                    if (pending == 0 && !fields.article_link.isEmpty()) {
                        break;
                    }
                }
            }
            node = next_in_subtree(node, item, descend);
        }
        return fields;
    }

private:
    static const xmlNode* next_in_subtree(const xmlNode* node, const xmlNode* root, bool descend) {
        if (descend && node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            return node->children;
        }
        while (node != nullptr && node != root) {
            if (node->next != nullptr) {
                return node->next;
            }
            node = node->parent;
        }
        return nullptr;
    }

    int take_first_text(const xmlNode* element, Field field, ItemFields& fields) {
        std::string& out = fields.text[field];
        bool present;
        if (field != ID && field != DATE &&
            is_xhtml_type(trimmed_folded(attribute_value(element, "type", budget_)))) {
            present = whole_text(element, out, budget_);
        } else {
            present = own_text(element, out, budget_);
        }
        fields.found[field] = present;
        return present ? 1 : 0;
    }

    void consider_link(const xmlNode* element, ItemFields& fields) {
        QString candidate = trim_unicode(QString::fromStdString(attribute_value(element, "href", budget_)));
        if (candidate.isEmpty()) {
            if (own_text(element, scratch_, budget_)) {
                candidate = trim_unicode(QString::fromStdString(scratch_));
            }
            if (candidate.isEmpty()) {
                return;
            }
        }
        const QString resolved = resolver_.resolve(candidate, element);
        if (resolved.isEmpty()) {
            return;
        }
        const std::string type = trimmed_folded(attribute_value(element, "type", budget_));
        if (type.find("json") != std::string::npos || _is_json_reference(resolved)) {
            return;
        }
        const std::string rel = trimmed_folded(attribute_value(element, "rel", budget_));
        const bool article =
            rel == "alternate" || (rel.empty() && !_is_feed_link_type(QString::fromStdString(type)));
        if (article) {
            fields.article_link = resolved;
        } else if (fields.fallback_link.isEmpty()) {
            fields.fallback_link = resolved;
        }
    }

    ExpansionBudget budget_;
    BaseResolver resolver_;
    std::string scratch_;
};

const xmlNode* next_in_document(const xmlNode* node) {
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
        return node->children;
    }
    while (node != nullptr) {
        if (node->next != nullptr) {
            return node->next;
        }
        node = node->parent;
        if (node != nullptr && node->type != XML_ELEMENT_NODE) {
            return nullptr;
        }
    }
    return nullptr;
}

QString first_text_value(const ItemFields& fields, Field field) {
    return fields.found[field] ? trim_unicode(QString::fromStdString(fields.text[field])) : QString();
}

QList<Headline> headlines_of(const xmlDoc* doc, const FeedConfig& feed, const QString& fetched_iso,
                             qsizetype payload_size) {
    QList<Headline> headlines;
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        return headlines;
    }
    const bool atom = std::strcmp(local_name_of(root), "feed") == 0;
    const char* item_name = atom ? "entry" : "item";
    DocumentReader reader(feed, payload_size);
    for (const xmlNode* node = root; node != nullptr; node = next_in_document(node)) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(local_name_of(node), item_name) != 0) {
            continue;
        }
        const ItemFields fields = reader.read_item(node, atom);
        const QString title = _clean_text(first_text_value(fields, TITLE));
        if (title.isEmpty()) {
            continue;
        }
        Headline headline;
        headline.title = title;
        headline.summary = _clean_text(first_text_value(fields, SUMMARY));
        headline.link = !fields.article_link.isEmpty() ? fields.article_link : fields.fallback_link;
        headline.published_iso =
            _parse_embedded_fractional_utc_date(headline.title + u' ' + headline.summary, fetched_iso);
        if (headline.published_iso.isEmpty()) {
            headline.published_iso = _parse_date(first_text_value(fields, DATE));
        }
        QString raw_uid = first_text_value(fields, ID);
        if (raw_uid.isEmpty()) {
            raw_uid = headline.link;
        }
        if (raw_uid.isEmpty()) {
            raw_uid = feed.name + u'|' + headline.title + u'|' + headline.published_iso;
        }
        headline.uid = _stable_uid(feed.name, raw_uid, headline.title);
        headline.source = feed.name;
        headline.feed_url = feed.url;
        headline.category = feed.category;
        headline.language = feed.language;
        headline.fetched_iso = fetched_iso;
        headlines.append(std::move(headline));
    }
    return headlines;
}

// ---------------------------------------------------------------------------------------------------------
// Repair: decoding

// One U+FFFD per maximal ill-formed subsequence, as the Unicode standard recommends.
QString decode_utf8_replacing(const char* data, qsizetype size) {
    QString out;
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
        if (taken < needed) {
            out.append(QChar(0xFFFD));
        } else {
            const char32_t one[1] = {code};
            out.append(QString::fromUcs4(one, 1));
        }
        i = j;
    }
    return out;
}

// The encoding named by the XML declaration, read from an ASCII-compatible start.
QByteArray declared_encoding(const QByteArray& payload) {
    const QByteArray head = payload.left(512);
    qsizetype start = 0;
    while (start < head.size() && is_xml_space(head.at(start))) {
        ++start;
    }
    if (!head.mid(start).startsWith("<?xml")) {
        return {};
    }
    const qsizetype end = head.indexOf("?>", start);
    const QByteArray decl = head.mid(start, end < 0 ? -1 : end - start);
    const qsizetype key = decl.indexOf("encoding");
    if (key < 0) {
        return {};
    }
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
    return decl.mid(pos + 1, close - pos - 1).trimmed();
}

// Decodes with an ICU converter; false when ICU does not know the name.
bool decode_with_icu(const QByteArray& name, const char* data, qsizetype size, QString& out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.constData(), &status);
    if (U_FAILURE(status) || converter == nullptr) {
        return false;
    }
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(converter, &ucnv_close);
    if (size > INT_MAX / 2) {
        return false;
    }
    out.resize(size * 2 + 16);
    status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), data,
                      static_cast<int32_t>(size), &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    out.resize(length);
    return true;
}

QString decode_payload(const QByteArray& payload) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
    const qsizetype size = payload.size();
    auto decode_as = [&](QStringConverter::Encoding encoding, qsizetype skip) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return QString(decoder(QByteArrayView(payload).sliced(skip)));
    };
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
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
    const QByteArray name = declared_encoding(payload).toLower();
    // A declaration readable as ASCII cannot belong to a UTF-16 or UTF-32 document.
    const bool usable = !name.isEmpty() && name != "utf-8" && name != "utf8" && !name.startsWith("utf-16") &&
                        !name.startsWith("utf-32") && !name.startsWith("ucs");
    QString decoded;
    if (usable && decode_with_icu(name, payload.constData(), size, decoded)) {
        return decoded;
    }
    return decode_utf8_replacing(payload.constData(), size);
}

// ---------------------------------------------------------------------------------------------------------
// Repair: references and control characters

bool is_removed_control(char16_t c) {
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

bool is_name_char(char16_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == u'_' || c == u'-' || c == u'.' || c == u':';
}

// Names of general entities declared in the document's internal subset.
QList<QString> declared_entity_names(QStringView text) {
    QList<QString> names;
    const QStringView marker = u"<!ENTITY";
    qsizetype pos = 0;
    while ((pos = text.indexOf(marker, pos)) >= 0) {
        pos += marker.size();
        while (pos < text.size() && text.at(pos).isSpace()) {
            ++pos;
        }
        if (pos < text.size() && text.at(pos) == u'%') {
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
    return name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot" || name == u"apos";
}

// Length of a character reference at `pos` ("&#123;" or "&#x1F;"), 0 when there is none.
qsizetype character_reference_length(QStringView text, qsizetype pos) {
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
    out += QStringLiteral("&#%1;").arg(static_cast<uint>(code));
}

QString repair_text(const QString& text) {
    const QList<QString> declared = declared_entity_names(text);
    QString out;
    out.reserve(text.size() + text.size() / 16);
    const QStringView view(text);
    const qsizetype size = view.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = view.at(i).unicode();
        if (c == u'<' && view.mid(i).startsWith(u"<![CDATA[")) {
            qsizetype end = view.indexOf(u"]]>", i + 9);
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
        if (terminated && !name.isEmpty() && declared.contains(name)) {
            out.append(view.mid(i, end + 1 - i));
            i = end + 1;
            continue;
        }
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
    return fetch_time.isValid() ? to_utc_iso(fetch_time) : utc_now_iso();
}

[[noreturn]] void raise_unreadable(const FeedConfig& feed, const QString& parser_error) {
    throw FeedError(feed.name + QStringLiteral(": RSS/XML konnte nicht gelesen werden: ") + parser_error);
}

QList<Headline> finish(const XmlParseResult& parsed, const FeedConfig& feed, const QDateTime& fetch_time,
                       qsizetype payload_size) {
    return _dedupe(headlines_of(parsed.doc.get(), feed, fetch_time_iso(fetch_time), payload_size));
}

XmlParseResult parse_repaired(const QString& repaired) {
    const QByteArray utf8 = repaired.toUtf8();
    return parse_xml(utf8.constData(), utf8.size(), true);
}

} // namespace

QList<Headline> parse_feed(const QByteArray& payload, const FeedConfig& feed, const QDateTime& fetch_time) {
    XmlParseResult parsed = parse_xml(payload.constData(), payload.size(), false);
    if (!parsed.doc) {
        parsed = parse_repaired(_repair_common_feed_xml_errors(payload));
        if (!parsed.doc) {
            raise_unreadable(feed, parsed.error);
        }
    }
    return finish(parsed, feed, fetch_time, payload.size());
}

QList<Headline> parse_feed(const QString& payload, const FeedConfig& feed, const QDateTime& fetch_time) {
    const QByteArray utf8 = payload.toUtf8();
    XmlParseResult parsed = parse_xml(utf8.constData(), utf8.size(), true);
    if (!parsed.doc) {
        const QString repaired = _repair_common_feed_xml_errors(payload);
        if (repaired == payload) {
            raise_unreadable(feed, parsed.error);
        }
        parsed = parse_repaired(repaired);
        if (!parsed.doc) {
            raise_unreadable(feed, parsed.error);
        }
    }
    return finish(parsed, feed, fetch_time, utf8.size());
}

QString _repair_common_feed_xml_errors(const QByteArray& payload) {
    return repair_text(decode_payload(payload));
}

QString _repair_common_feed_xml_errors(const QString& payload) {
    return repair_text(payload);
}

bool _is_feed_link_type(const QString& type) {
    const QString folded = case_fold(type);
    return folded.contains(QLatin1String("xml")) || folded.contains(QLatin1String("rss")) ||
           folded.contains(QLatin1String("atom"));
}

} // namespace merevane
