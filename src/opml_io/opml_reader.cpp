#include "app_metadata/app_metadata.h"
#include "opml_io/opml.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <climits>
#include <cstring>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace merevane {

namespace {

// The document is read as SAX events: no tree is built, and nothing but the outline attributes is kept.

struct ContextFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// As for feeds: never NOENT, DTDLOAD or HUGE, so nothing outside the file is read and libxml2's limits
// on text size, nesting depth and entity amplification stay in force.
constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
// Bounds of our own expansion of entity references in attribute values.
constexpr int MAX_ENTITY_DEPTH = 8;
constexpr std::size_t MAX_ATTRIBUTE_BYTES = 64 * 1024;

void ensure_parser_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

bool equals_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

void append_code_point(char32_t code, std::string& out) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return;
    }
    out += QString::fromUcs4(&code, 1).toStdString();
}

// Without entity substitution libxml2 hands over attribute values with "&#38;" and "&name;" still in
// them; declared internal entities are expanded here, within a depth and a size bound.
void decode_value(xmlParserCtxt* ctxt, const char* begin, const char* end, std::string& out, int depth) {
    const char* pos = begin;
    while (pos < end) {
        if (out.size() >= MAX_ATTRIBUTE_BYTES) {
            return;
        }
        if (*pos != '&') {
            out += *pos++;
            continue;
        }
        const char* semicolon =
            static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
        if (semicolon == nullptr) {
            out.append(pos, end);
            return;
        }
        const std::string name(pos + 1, semicolon);
        pos = semicolon + 1;
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            append_code_point(
                static_cast<char32_t>(std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10)),
                out);
            continue;
        }
        const xmlEntity* entity =
            xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
        if (entity == nullptr || entity->content == nullptr) {
            continue;
        }
        const char* content = reinterpret_cast<const char*>(entity->content);
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            out += content;
        } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && depth < MAX_ENTITY_DEPTH) {
            decode_value(ctxt, content, content + std::strlen(content), out, depth + 1);
        }
    }
    if (out.size() > MAX_ATTRIBUTE_BYTES) {
        out.resize(MAX_ATTRIBUTE_BYTES);
    }
}

QString simplified_text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).simplified();
}

bool is_feed_address(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// "de" from "de-DE" or "DE_de"; anything that is no language code gives "de".
QString language_code(const QString& value) {
    QString code = value.trimmed().toLower();
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (code.at(i) == u'-' || code.at(i) == u'_') {
            code.truncate(i);
            break;
        }
    }
    if (code.size() < 2 || code.size() > 8) {
        return QStringLiteral("de");
    }
    for (const QChar c : code) {
        if (c < u'a' || c > u'z') {
            return QStringLiteral("de");
        }
    }
    return code;
}

// The program's spelling of a category, or "" when the text is none of its categories.
QString known_category(const QString& text) {
    for (const QString& category : feed_categories()) {
        if (category.compare(text, Qt::CaseInsensitive) == 0) {
            return category;
        }
    }
    return {};
}

// A "category" attribute: the text as it stands, or in OPML 2.0's path form ("/Politik",
// "/Nachrichten/Politik,/Technik") the first path, from which one of the program's categories is taken
// when it names one, else its last step.
QString category_from_attribute(const QString& value) {
    const QString text = value.trimmed();
    if (!text.startsWith(u'/')) {
        return text;
    }
    const QStringList steps = text.section(u',', 0, 0).split(u'/', Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (const QString known = known_category(step.trimmed()); !known.isEmpty()) {
            return known;
        }
    }
    return steps.isEmpty() ? QString() : steps.constLast().trimmed();
}

struct Outline {
    int depth = 0;
    bool folder = false;
    QString title;
};

class OpmlReader {
public:
    static OpmlReader* from(void* ctx) {
        return static_cast<OpmlReader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    }

    void start_element(xmlParserCtxt* ctxt, const char* name, int attribute_count,
                       const xmlChar** attributes) {
        const int depth = depth_++;
        if (depth == 0) {
            root_seen_ = true;
            root_is_opml_ = equals_ignoring_case(name, "opml");
            if (!root_is_opml_) {
                xmlStopParser(ctxt);
            }
            return;
        }
        if (depth == 1) {
            if (equals_ignoring_case(name, "head")) {
                head_depth_ = depth;
            } else if (equals_ignoring_case(name, "body")) {
                body_seen_ = true;
            }
        }
        if (head_depth_ >= 0 || !equals_ignoring_case(name, "outline")) {
            return;
        }
        read_outline(ctxt, depth, attribute_count, attributes);
    }

    void end_element() {
        --depth_;
        if (!outlines_.empty() && outlines_.back().depth == depth_) {
            outlines_.pop_back();
        }
        if (head_depth_ == depth_) {
            head_depth_ = -1;
        }
    }

    OpmlReadResult take_result(bool well_formed, const QString& parse_error) {
        const QString broken = QStringLiteral("Die OPML-Datei ist fehlerhaft: %1").arg(parse_error);
        const QString not_opml = QStringLiteral("Die Datei ist keine OPML-Datei.");
        if (!root_seen_) {
            result_.error = broken;
        } else if (!root_is_opml_) {
            result_.error = not_opml;
        } else if (!well_formed) {
            result_.error = broken;
        } else if (!body_seen_) {
            result_.error = not_opml;
        }
        if (!result_.ok()) {
            result_.feeds.clear();
            result_.unreadable = 0;
        }
        return std::move(result_);
    }

private:
    void read_outline(xmlParserCtxt* ctxt, int depth, int attribute_count, const xmlChar** attributes) {
        bool has_url = false;
        std::string url;
        std::string text;
        std::string title;
        std::string type;
        std::string category;
        std::string language;
        // libxml2 hands over five pointers per attribute: local name, prefix, URI, value start, value end.
        for (int i = 0; i < attribute_count; ++i) {
            const xmlChar** attr = attributes + 5 * i;
            const char* attr_name = reinterpret_cast<const char*>(attr[0]);
            std::string* target = nullptr;
            if (equals_ignoring_case(attr_name, "xmlUrl")) {
                target = &url;
                has_url = true;
            } else if (equals_ignoring_case(attr_name, "text")) {
                target = &text;
            } else if (equals_ignoring_case(attr_name, "title")) {
                target = &title;
            } else if (equals_ignoring_case(attr_name, "type")) {
                target = &type;
            } else if (equals_ignoring_case(attr_name, "category")) {
                target = &category;
            } else if (equals_ignoring_case(attr_name, "language")) {
                target = &language;
            }
            if (target != nullptr) {
                target->clear();
                decode_value(ctxt, reinterpret_cast<const char*>(attr[3]),
                             reinterpret_cast<const char*>(attr[4]), *target, 0);
            }
        }
        QString name = simplified_text(text);
        if (name.isEmpty()) {
            name = simplified_text(title);
        }
        const bool rss_type = equals_ignoring_case(type.c_str(), "rss");
        if (!has_url && !rss_type) {
            outlines_.push_back({depth, true, name});
            return;
        }
        outlines_.push_back({depth, false, name});
        const QString address = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())).trimmed();
        if (!is_feed_address(address)) {
            ++result_.unreadable;
            return;
        }
        OpmlFeed feed;
        feed.url = address;
        feed.name = name.isEmpty() ? address : name;
        feed.category =
            category_for(QString::fromUtf8(category.data(), static_cast<qsizetype>(category.size())));
        feed.language =
            language_code(QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())));
        result_.feeds.append(std::move(feed));
    }

    // The entry itself is the last outline on the stack.
    QString category_for(const QString& own_attribute) const {
        for (auto it = outlines_.rbegin() + 1; it != outlines_.rend(); ++it) {
            if (it->folder) {
                if (const QString known = known_category(it->title); !known.isEmpty()) {
                    return known;
                }
            }
        }
        const QString own = own_attribute.trimmed();
        if (!own.isEmpty()) {
            // The folder the entry stands in may carry any category text, as our own export writes it.
            const auto parent = outlines_.rbegin() + 1;
            if (parent != outlines_.rend() && parent->folder && parent->title == own.simplified()) {
                return own;
            }
            if (const QString from_attribute = category_from_attribute(own); !from_attribute.isEmpty()) {
                return from_attribute;
            }
        }
        return feed_categories().constFirst();
    }

    int depth_ = 0;
    int head_depth_ = -1;
    bool root_is_opml_ = false;
    bool root_seen_ = false;
    bool body_seen_ = false;
    std::vector<Outline> outlines_;
    OpmlReadResult result_;
};

void on_start_element(void* ctx, const xmlChar* local_name, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    OpmlReader::from(ctx)->start_element(static_cast<xmlParserCtxt*>(ctx),
                                         reinterpret_cast<const char*>(local_name), attribute_count,
                                         attributes);
}

void on_end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    OpmlReader::from(ctx)->end_element();
}

QString describe_error(const xmlError& error) {
    QString message = error.message ? QString::fromUtf8(error.message).trimmed() : QString();
    if (message.isEmpty()) {
        message = QStringLiteral("XML-Fehler %1").arg(error.code);
    }
    if (error.line > 0) {
        message += QStringLiteral(" (Zeile %1)").arg(error.line);
    }
    return message;
}

} // namespace

OpmlReadResult read_opml(const QByteArray& data) {
    ensure_parser_initialised();
    OpmlReadResult result;
    if (data.size() > MAX_OPML_FILE_BYTES) {
        result.error = QStringLiteral("Die Datei ist größer als 16 MiB und wird nicht importiert.");
        return result;
    }
    std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        result.error = QStringLiteral("Die OPML-Datei ist fehlerhaft: zu wenig Speicher");
        return result;
    }
    // Only the element handlers are ours; libxml2's document and DTD handlers keep the internal subset's
    // entity declarations, which the attribute values may refer to.
    OpmlReader reader;
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = on_start_element;
    sax->endElementNs = on_end_element;
    sax->characters = nullptr;
    sax->ignorableWhitespace = nullptr;
    sax->cdataBlock = nullptr;
    sax->reference = nullptr;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->externalSubset = nullptr;
    ctxt->_private = &reader;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
        ctxt.get(), data.constData(), static_cast<int>(data.size()), nullptr, nullptr, PARSE_OPTIONS));
    const bool well_formed = doc != nullptr && ctxt->wellFormed != 0;
    return reader.take_result(well_formed, describe_error(ctxt->lastError));
}

OpmlReadResult read_opml_file(const QString& path) {
    OpmlReadResult result;
    const QFileInfo info(path);
    if (info.exists() && info.size() > MAX_OPML_FILE_BYTES) {
        result.error = QStringLiteral("Die Datei ist größer als 16 MiB und wird nicht importiert.");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Die Datei konnte nicht gelesen werden: %1").arg(file.errorString());
        return result;
    }
    // Read one byte past the cap: a file that grew since it was looked at is still refused.
    const QByteArray data = file.read(MAX_OPML_FILE_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("Die Datei konnte nicht gelesen werden: %1").arg(file.errorString());
        return result;
    }
    return read_opml(data);
}

QString opml_address_key(const QString& url) {
    const QString trimmed = url.trimmed();
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (trimmed.startsWith(scheme, Qt::CaseInsensitive)) {
            return trimmed.mid(scheme.size());
        }
    }
    return trimmed;
}

} // namespace merevane
