/*
 * Reads an OPML subscription list into an OpmlReadResult holding the usable feeds, plus a count
 * and a sample of the names of outlines that could not be used. read_opml caps the input size,
 * then lets libxml2 parse it through a SAX handler. That handler's element callbacks forward to an
 * OpmlReader kept in the parser context's _private field, and the reader is asked for its result
 * once parsing ends. OpmlReader tracks element depth and a stack of open outlines, so each feed
 * outline can take its category from the folders around it. Attribute values are decoded by
 * decode_value against one ExpansionBudget shared by the whole document, and read_opml_file only
 * adds reading a file under the same size cap.
 */
#include "app_metadata/app_metadata.h"
#include "opml_io/opml.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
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
    // Deleter for std::unique_ptr, so read_opml frees the parser context on every return path,
    // including the early error returns.
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Frees the document xmlCtxtReadMemory may return; read_opml never looks at the tree, but it still
// has to be released.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// As for feeds: never NOENT, DTDLOAD or HUGE, so nothing outside the file is read and libxml2's limits
// on text size, nesting depth and entity amplification stay in force.
constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
// Bounds of our own expansion of entity references in attribute values.
constexpr int MAX_ENTITY_DEPTH = 8;
// Cap on the decoded bytes kept for one attribute value; decode_value stops once a value reaches
// it, so a long plain value is bounded even when no entity is involved.
constexpr std::size_t MAX_ATTRIBUTE_BYTES = 64 * 1024;

// std::call_once runs xmlInitParser exactly once, however many reads start at the same time on
// different threads.
void ensure_parser_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ASCII-only case-insensitive equality. The loop stops at the end of either string, and the last
// test is true only when both end together, so "opml" does not match "opmlx". Bytes outside A–Z,
// including UTF-8 sequences, must match exactly.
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

// Appends one numeric character reference as UTF-8. Zero, values beyond U+10FFFF and lone
// surrogate values are dropped silently, so "&#0;" adds nothing while "&#233;" adds the two bytes
// of é.
void append_code_point(char32_t code, std::string& out) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return;
    }
    out += QString::fromUcs4(&code, 1).toStdString();
}

// What entity references in the read attributes of one document may still expand to.
struct ExpansionBudget {
    // Starts from the document-wide limit; one budget lives in OpmlReader for the whole parse, so
    // small expansions in different outlines add up against one total.
    std::size_t left = static_cast<std::size_t>(MAX_OPML_ENTITY_EXPANSION_BYTES);
    bool exhausted = false;

    // Takes `bytes` of expanded text; false (for good) once the budget is spent.
    bool take(std::size_t bytes) {
        // Once a take fails, the budget stays exhausted even for smaller later requests, so
        // decode_value and read_outline can test the flag alone, and take_result reports the
        // document as broken.
        if (exhausted || bytes > left) {
            exhausted = true;
            left = 0;
            return false;
        }
        left -= bytes;
        return true;
    }
};

// Without entity substitution libxml2 hands over attribute values with "&#38;" and "&name;" still in
// them; declared internal entities are expanded here, within a depth bound, a size bound per value and
// the document's expansion budget. libxml2's own amplification guard never sees this expansion, so
// everything an entity (at any depth) adds is taken from the budget.
void decode_value(xmlParserCtxt* ctxt, const char* begin, const char* end, std::string& out, int depth,
                  ExpansionBudget& budget) {
    const char* pos = begin;
    // Text copied straight from the attribute (depth 0) is free; only text that comes out of an
    // entity, at any nesting, is charged. A false return means the budget ran out and decoding
    // must stop.
    const auto append = [&](const char* from, std::size_t count) {
        if (depth > 0 && !budget.take(count)) {
            return false;
        }
        out.append(from, count);
        return true;
    };
    while (pos < end) {
        // Both limits are checked again before each piece, so a deep entity chain stops as soon as
        // the value is full or the shared budget is spent.
        if (out.size() >= MAX_ATTRIBUTE_BYTES || budget.exhausted) {
            return;
        }
        if (*pos != '&') {
            const char* amp =
                static_cast<const char*>(std::memchr(pos, '&', static_cast<std::size_t>(end - pos)));
            const char* run_end = amp == nullptr ? end : amp;
            const std::size_t room = MAX_ATTRIBUTE_BYTES - out.size();
            // A literal run up to the next '&' is copied whole, but never past the room left in
            // the value: with 10 bytes of room and a 25-byte run, 10 bytes are copied.
            const auto count = std::min(static_cast<std::size_t>(run_end - pos), room);
            if (!append(pos, count)) {
                return;
            }
            // When the run was cut to fill the value exactly, the rest of the input is skipped by
            // jumping to end; otherwise scanning goes on at the '&'.
            pos = count == room ? end : run_end;
            continue;
        }
        const char* semicolon =
            static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
        // An '&' with no ';' after it is kept as literal text up to the end of the value, as far
        // as room allows, and decoding ends.
        if (semicolon == nullptr) {
            append(pos, std::min(static_cast<std::size_t>(end - pos), MAX_ATTRIBUTE_BYTES - out.size()));
            return;
        }
        const std::string name(pos + 1, semicolon);
        pos = semicolon + 1;
        // "&#x41;" is read in base 16 and "&#65;" in base 10, and both give "A"; digits strtoul
        // cannot read give 0, which append_code_point drops.
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::string code;
            append_code_point(
                static_cast<char32_t>(std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10)),
                code);
            if (!append(code.data(), code.size())) {
                return;
            }
            continue;
        }
        // Named references are looked up among the document's entities as libxml2 recorded them
        // from the internal subset; an unknown name, or one without content, is dropped from the
        // value.
        const xmlEntity* entity =
            xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
        if (entity == nullptr || entity->content == nullptr) {
            continue;
        }
        const char* content = reinterpret_cast<const char*>(entity->content);
        const std::size_t length = std::strlen(content);
        // Predefined entities add their content as it stands. Internal general entities are
        // decoded recursively, so references inside them expand too. Beyond MAX_ENTITY_DEPTH
        // levels, or for any other kind of entity, nothing is added.
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            if (!append(content, length)) {
                return;
            }
        } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && depth < MAX_ENTITY_DEPTH) {
            decode_value(ctxt, content, content + length, out, depth + 1, budget);
        }
    }
    // Code points and predefined content are appended without a room check, so the value can end
    // slightly over the cap; it is cut back to the cap here.
    if (out.size() > MAX_ATTRIBUTE_BYTES) {
        out.resize(MAX_ATTRIBUTE_BYTES);
    }
}

// Decodes the UTF-8 bytes, collapses runs of white space into single blanks and trims the ends, so
// "  Tech\n News " becomes "Tech News".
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
    // Everything from the first '-' or '_' on is dropped, and the rest must be 2 to 8 ASCII
    // lower-case letters. "en-US" gives "en", while "x", "fr1" and an empty value all give "de".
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
    // The first list entry that equals the text, ignoring case, is returned in the list's own
    // spelling.
    for (const QString& category : feed_categories()) {
        if (category.compare(text, Qt::CaseInsensitive) == 0) {
            return category;
        }
    }
    return {};
}

// Common folder names of other feed readers, German and English, lower case.
struct FolderName {
    const char* name;
    const char* category;
};
// folder_category looks names up here only after the simplified title matched no program category.
// A whole-title match is needed, so "tech" maps to Technik while "tech news" maps to nothing.
constexpr FolderName FOLDER_NAMES[] = {
    {"news", "Politik"},
    {"nachrichten", "Politik"},
    {"politics", "Politik"},
    {"world", "International"},
    {"world news", "International"},
    {"welt", "International"},
    {"ausland", "International"},
    {"science", "Wissenschaft"},
    {"climate", "Klima & Umwelt"},
    {"environment", "Klima & Umwelt"},
    {"klima", "Klima & Umwelt"},
    {"umwelt", "Klima & Umwelt"},
    {"space", "Raumfahrt"},
    {"weltraum", "Raumfahrt"},
    {"astronomy", "Astronomie"},
    {"volcanoes", "Vulkane"},
    {"earthquakes", "Erdbeben"},
    {"tech", "Technik"},
    {"technology", "Technik"},
    {"technologie", "Technik"},
    {"it", "Technik"},
    {"computer", "Technik"},
    {"society", "Gesellschaft"},
    {"business", "Wirtschaft"},
    {"economy", "Wirtschaft"},
    {"finance", "Wirtschaft"},
    {"finanzen", "Wirtschaft"},
    {"sports", "Sport"},
    {"culture", "Kultur"},
    {"arts", "Kultur"},
    {"kunst", "Kultur"},
    {"health", "Gesundheit"},
    {"medizin", "Gesundheit"},
    {"education", "Bildung"},
    {"media", "Medien"},
};

// A "category" attribute: the text as it stands, or in OPML 2.0's path form ("/Politik",
// "/Nachrichten/Politik,/Technik") the first path, from which one of the program's categories is taken
// when it names one, else the category of a common folder name in it, else its last step.
QString category_from_attribute(const QString& value) {
    const QString text = value.trimmed();
    if (!text.startsWith(u'/')) {
        return text;
    }
    // Only the text before the first comma is used, split on '/' with empty steps dropped:
    // "/Nachrichten/Politik,/Technik" gives the steps "Nachrichten" and "Politik".
    const QStringList steps = text.section(u',', 0, 0).split(u'/', Qt::SkipEmptyParts);
    // A step that is a program category wins over any folder-name mapping, whatever its position
    // in the path.
    for (const QString& step : steps) {
        if (const QString known = known_category(step.trimmed()); !known.isEmpty()) {
            return known;
        }
    }
    // Otherwise the first step the folder table knows decides; for example, "Nachrichten" gives
    // "Politik" through FOLDER_NAMES.
    for (const QString& step : steps) {
        if (const QString mapped = folder_category(step); !mapped.isEmpty()) {
            return mapped;
        }
    }
    // A path made only of slashes, such as "/", has no steps and gives an empty text, so
    // category_for goes on to its default.
    return steps.isEmpty() ? QString() : steps.constLast().trimmed();
}

struct Outline {
    // Element depth of the outline; end_element pops the entry when the element at this depth
    // closes.
    int depth = 0;
    // True for outlines with neither an xmlUrl attribute nor type "rss"; only such folders count
    // in category_for.
    bool folder = false;
    QString title;
};

// SAX state for one parse. libxml2 calls start_element and end_element in document order, and
// read_opml calls take_result once after parsing. depth_ counts open elements, outlines_ mirrors
// the open outline elements, and result_ collects feeds as they are read.
class OpmlReader {
public:
    // read_opml stores the reader in the parser context's _private field, and the callbacks get
    // that context as ctx, so the reader is found without any global state.
    static OpmlReader* from(void* ctx) {
        return static_cast<OpmlReader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    }

    void start_element(xmlParserCtxt* ctxt, const char* name, int attribute_count,
                       const xmlChar** attributes) {
        // depth is this element's own depth (the root has 0), while depth_ already counts it as
        // open, which matches the decrement in end_element.
        const int depth = depth_++;
        if (depth == 0) {
            root_seen_ = true;
            // Only the local name is compared, so a prefixed root still counts. Any other root
            // stops the parser at once, and take_result reports the file as not OPML.
            root_is_opml_ = equals_ignoring_case(name, "opml");
            if (!root_is_opml_) {
                xmlStopParser(ctxt);
            }
            return;
        }
        if (depth == 1) {
            if (equals_ignoring_case(name, "head")) {
                // Outlines inside head are ignored until end_element closes the head element at
                // this depth.
                head_depth_ = depth;
            } else if (equals_ignoring_case(name, "body")) {
                body_seen_ = true;
            }
        }
        // Outlines are read at any depth outside head, nested ones included, so folders inside
        // folders keep their place on the stack.
        if (head_depth_ >= 0 || !equals_ignoring_case(name, "outline")) {
            return;
        }
        read_outline(ctxt, depth, attribute_count, attributes);
    }

    void end_element() {
        --depth_;
        // read_outline pushes its entry at the outline's own depth, so after the decrement an
        // entry at depth_ belongs to the element now closing; other elements leave the stack
        // alone.
        if (!outlines_.empty() && outlines_.back().depth == depth_) {
            outlines_.pop_back();
        }
        // Leaving head allows outlines to be read again.
        if (head_depth_ == depth_) {
            head_depth_ = -1;
        }
    }

    OpmlReadResult take_result(bool well_formed, const QString& parse_error) {
        const QString broken = QStringLiteral("Die OPML-Datei ist fehlerhaft: %1").arg(parse_error);
        const QString not_opml = QStringLiteral("Die Datei ist keine OPML-Datei.");
        // The checks run in this order, so the first failure decides: spent entity budget, no root
        // element, a root other than opml, a parse error, then no body element. Because the root
        // check comes before the parse-error check, a file stopped for its root is reported as not
        // OPML.
        if (budget_.exhausted) {
            result_.error = QStringLiteral("Die OPML-Datei ist fehlerhaft: Ihre Entitäten ergeben mehr als "
                                           "%1 MiB Text.")
                                .arg(MAX_OPML_ENTITY_EXPANSION_BYTES / (1024 * 1024));
        } else if (!root_seen_) {
            result_.error = broken;
        } else if (!root_is_opml_) {
            result_.error = not_opml;
        } else if (!well_formed) {
            result_.error = broken;
        } else if (!body_seen_) {
            result_.error = not_opml;
        }
        // On any error no partial list survives: feeds read before the failure and the unreadable
        // tally are discarded.
        if (!result_.ok()) {
            result_.feeds.clear();
            result_.unreadable = 0;
            result_.unreadable_names.clear();
        }
        // result_ is moved out, so take_result is called only once per reader.
        return std::move(result_);
    }

private:
    // Collects the attributes of interest and then classifies the outline. With no xmlUrl and no
    // type "rss" it is a folder. Otherwise it is an entry: it is counted as unreadable when its
    // address is too long or is not an http(s) address, and is turned into an OpmlFeed when it
    // passes.
    void read_outline(xmlParserCtxt* ctxt, int depth, int attribute_count, const xmlChar** attributes) {
        bool has_url = false;
        std::string url;
        std::string text;
        std::string title;
        std::string type;
        std::string category;
        std::string language;
        std::string enabled;
        std::string speech_enabled;
        // libxml2 hands over five pointers per attribute: local name, prefix, URI, value start, value end.
        for (int i = 0; i < attribute_count; ++i) {
            const xmlChar** attr = attributes + 5 * i;
            const char* attr_name = reinterpret_cast<const char*>(attr[0]);
            const char* attr_uri = reinterpret_cast<const char*>(attr[2]);
            std::string* target = nullptr;
            // Attributes in the program's namespace are matched exactly and carry the two
            // switches; all other names are matched ignoring ASCII case, whatever their namespace.
            // A repeated attribute overwrites the earlier value, because the target is cleared
            // first.
            if (attr_uri != nullptr && std::strcmp(attr_uri, OPML_NAMESPACE_URI) == 0) {
                if (std::strcmp(attr_name, "enabled") == 0) {
                    target = &enabled;
                } else if (std::strcmp(attr_name, "speechEnabled") == 0) {
                    target = &speech_enabled;
                }
            } else if (equals_ignoring_case(attr_name, "xmlUrl")) {
                target = &url;
                // has_url is set even for xmlUrl="", so such an outline is still an entry, and its
                // empty address then lands among the unreadable ones.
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
                             reinterpret_cast<const char*>(attr[4]), *target, 0, budget_);
            }
        }
        // A document whose entities ran over the budget is abandoned at once; take_result turns
        // the exhausted budget into the error.
        if (budget_.exhausted) {
            xmlStopParser(ctxt);
            return;
        }
        // text is preferred for the display name, title is the fallback, and either one is cut to
        // MAX_OPML_NAME_CHARS.
        QString name = simplified_text(text);
        if (name.isEmpty()) {
            name = simplified_text(title);
        }
        name = cut_name(name);
        const bool rss_type = equals_ignoring_case(type.c_str(), "rss");
        // Folders and entries are both pushed, so end_element always has an entry to pop; an entry
        // is pushed with folder false, so it never counts as a folder.
        if (!has_url && !rss_type) {
            outlines_.push_back({depth, true, name});
            return;
        }
        // Pushed before category_for runs, which relies on the entry being the last element of
        // outlines_.
        outlines_.push_back({depth, false, name});
        const QString address = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())).trimmed();
        // Every unreadable entry is counted, but only MAX_OPML_LISTED_NAMES names are kept. A
        // listed name falls back to the shortened address, then to a fixed placeholder.
        if (address.size() > MAX_OPML_ADDRESS_CHARS || !is_feed_address(address)) {
            ++result_.unreadable;
            if (result_.unreadable_names.size() < MAX_OPML_LISTED_NAMES) {
                result_.unreadable_names.append(!name.isEmpty()      ? name
                                                : !address.isEmpty() ? cut_name(address.simplified())
                                                                     : QStringLiteral("(ohne Namen)"));
            }
            return;
        }
        OpmlFeed feed;
        feed.url = address;
        // A nameless feed is named after its address, cut like any other name.
        feed.name = name.isEmpty() ? cut_name(address) : name;
        feed.category =
            category_for(QString::fromUtf8(category.data(), static_cast<qsizetype>(category.size())));
        feed.language =
            language_code(QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())));
        // Missing or unrecognised switch values stay empty optionals, so an absent switch remains
        // distinct from false.
        feed.enabled = switch_value(enabled);
        feed.speech_enabled = switch_value(speech_enabled);
        result_.feeds.append(std::move(feed));
    }

    // Names longer than MAX_OPML_NAME_CHARS UTF-16 units are cut to that length and then trimmed,
    // so a cut after a blank leaves no trailing blank.
    static QString cut_name(const QString& name) {
        if (name.size() <= MAX_OPML_NAME_CHARS) {
            return name;
        }
        qsizetype cut = MAX_OPML_NAME_CHARS;
        // Never between the two halves of a surrogate pair.
        if (name.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        return name.left(cut).trimmed();
    }

    // After trimming, accepts "true" or "false" in any case and "1" or "0"; "yes", "on" or an
    // empty value give std::nullopt.
    static std::optional<bool> switch_value(const std::string& value) {
        const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1")) {
            return true;
        }
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0")) {
            return false;
        }
        return std::nullopt;
    }

    // The entry itself is the last outline on the stack.
    QString category_for(const QString& own_attribute) const {
        // First choice: the nearest enclosing folder whose title is a program category, searched
        // from the innermost folder outward; rbegin() + 1 skips the entry itself.
        for (auto it = outlines_.rbegin() + 1; it != outlines_.rend(); ++it) {
            if (it->folder) {
                if (const QString known = known_category(it->title); !known.isEmpty()) {
                    return known;
                }
            }
        }
        const QString own = own_attribute.trimmed();
        // The folder the entry stands in may carry any category text, as our own export writes it.
        const auto parent = outlines_.rbegin() + 1;
        // Second choice: the entry's own category, when its direct parent is a folder with that
        // title. It is compared in simplified form because folder titles were simplified when
        // read, and the trimmed text is returned.
        if (!own.isEmpty() && parent != outlines_.rend() && parent->folder &&
            parent->title == own.simplified()) {
            return own;
        }
        // Third choice: the nearest folder whose title FOLDER_NAMES maps, so a folder "World News"
        // gives International.
        for (auto it = outlines_.rbegin() + 1; it != outlines_.rend(); ++it) {
            if (it->folder) {
                if (const QString mapped = folder_category(it->title); !mapped.isEmpty()) {
                    return mapped;
                }
            }
        }
        // Fourth choice: the entry's own attribute, in plain or path form. Last of all comes the
        // first program category.
        if (!own.isEmpty()) {
            if (const QString from_attribute = category_from_attribute(own); !from_attribute.isEmpty()) {
                return from_attribute;
            }
        }
        return feed_categories().constFirst();
    }

    int depth_ = 0;
    // Depth of the open head element, or -1 outside head; while it is set, no outline is read.
    int head_depth_ = -1;
    bool root_is_opml_ = false;
    bool root_seen_ = false;
    bool body_seen_ = false;
    std::vector<Outline> outlines_;
    // One budget for the whole document, shared by every decode_value call.
    ExpansionBudget budget_;
    OpmlReadResult result_;
};

// SAX2 start callback. Only the local name, the attribute count and the attribute array of five
// pointers per attribute are passed on; the prefix, URI and namespace declarations are ignored.
void on_start_element(void* ctx, const xmlChar* local_name, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    OpmlReader::from(ctx)->start_element(static_cast<xmlParserCtxt*>(ctx),
                                         reinterpret_cast<const char*>(local_name), attribute_count,
                                         attributes);
}

void on_end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    OpmlReader::from(ctx)->end_element();
}

// Builds the parse-error text from libxml2's last error: its trimmed message, or the numeric code
// when there is no message, with the line number added when it is known.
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
    // The size is checked before any parsing, so oversized input never reaches libxml2; this check
    // also refuses the extra byte read_opml_file reads past its cap.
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
    // The handlers are patched into the context's own SAX table, which xmlNewParserCtxt filled
    // with libxml2's defaults.
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = on_start_element;
    sax->endElementNs = on_end_element;
    // Text, CDATA, comments, processing instructions and entity references in content are not
    // needed, so their handlers are cleared; externalSubset is cleared so that no external DTD
    // subset is set up.
    sax->characters = nullptr;
    sax->ignorableWhitespace = nullptr;
    sax->cdataBlock = nullptr;
    sax->reference = nullptr;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->externalSubset = nullptr;
    // _private must point at the reader before parsing starts; the reader lives until this
    // function returns, so it outlives the parse.
    ctxt->_private = &reader;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
        ctxt.get(), data.constData(), static_cast<int>(data.size()), nullptr, nullptr, PARSE_OPTIONS));
    // A parse counts as good only when a document came back and the context still marks it well
    // formed.
    const bool well_formed = doc != nullptr && ctxt->wellFormed != 0;
    // describe_error is always built, but take_result uses it only when the parse failed.
    return reader.take_result(well_formed, describe_error(ctxt->lastError));
}

OpmlReadResult read_opml_file(const QString& path) {
    OpmlReadResult result;
    const QFileInfo info(path);
    // The size test applies only to an existing file; a missing file goes on to open() and is
    // reported with that error text.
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
    // A failure while reading gives the read error rather than a parse error.
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("Die Datei konnte nicht gelesen werden: %1").arg(file.errorString());
        return result;
    }
    return read_opml(data);
}

// Simplifies the title, returns the program category it names, and otherwise looks the lower-cased
// title up in FOLDER_NAMES. "  World   News " becomes "world news" and so gives International; an
// unknown title gives an empty text.
QString folder_category(const QString& title) {
    const QString text = title.simplified();
    if (const QString known = known_category(text); !known.isEmpty()) {
        return known;
    }
    const QString lower = text.toLower();
    for (const FolderName& folder : FOLDER_NAMES) {
        if (lower == QLatin1String(folder.name)) {
            return QString::fromUtf8(folder.category);
        }
    }
    return {};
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
