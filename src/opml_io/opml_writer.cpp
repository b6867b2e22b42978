#include "app_metadata/app_metadata.h"
#include "opml_io/opml.h"

#include <QLocale>
#include <QSaveFile>
#include <QStringList>

namespace merevane {

namespace {

// Text for an attribute value in double quotes. Line breaks and tabs are written as references so a
// reader's attribute normalisation keeps them; characters XML 1.0 cannot carry are left out.
QString attribute_text(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        const char16_t code = c.unicode();
        switch (code) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        case u'\n':
            out += QLatin1String("&#10;");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        default:
            if (code < 0x20 || code == 0xFFFE || code == 0xFFFF) {
                break;
            }
            out += c;
        }
    }
    return out;
}

// RFC 822, as OPML 2.0 dates its files.
QString rfc822(const QDateTime& time) {
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" GMT");
}

QString switch_text(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

bool is_known_category(const QString& category) {
    return feed_categories().contains(category);
}

} // namespace

QByteArray opml_document(const QList<FeedConfig>& feeds, const QDateTime& created) {
    QStringList categories;
    for (const QString& category : feed_categories()) {
        for (const FeedConfig& feed : feeds) {
            if (feed.category == category) {
                categories.append(category);
                break;
            }
        }
    }
    for (const FeedConfig& feed : feeds) {
        if (!categories.contains(feed.category)) {
            categories.append(feed.category);
        }
    }

    QString text;
    text +=
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\" xmlns:%1=\"%2\">\n"
                       "  <head>\n")
            .arg(QLatin1String(OPML_NAMESPACE_PREFIX), QLatin1String(OPML_NAMESPACE_URI));
    text += QStringLiteral("    <title>%1: RSS-Feeds</title>\n").arg(attribute_text(QLatin1String(APP_NAME)));
    text += QStringLiteral("    <dateCreated>%1</dateCreated>\n  </head>\n  <body>\n").arg(rfc822(created));
    for (const QString& category : categories) {
        const QString folder = attribute_text(category);
        text += QStringLiteral("    <outline text=\"%1\" title=\"%1\">\n").arg(folder);
        // A category of its own travels on each feed as well: a folder title only counts when it is one
        // of the program's categories.
        const QString own_category =
            is_known_category(category) ? QString() : QStringLiteral(" category=\"%1\"").arg(folder);
        for (const FeedConfig& feed : feeds) {
            if (feed.category != category) {
                continue;
            }
            const QString name = attribute_text(feed.name);
            text += QStringLiteral("      <outline type=\"rss\" text=\"%1\" title=\"%1\" xmlUrl=\"%2\" "
                                   "language=\"%3\"%4 %5:enabled=\"%6\" %5:speechEnabled=\"%7\"/>\n")
                        .arg(name, attribute_text(feed.url), attribute_text(feed.language), own_category,
                             QLatin1String(OPML_NAMESPACE_PREFIX), switch_text(feed.enabled),
                             switch_text(feed.speech_enabled));
        }
        text += QStringLiteral("    </outline>\n");
    }
    text += QStringLiteral("  </body>\n</opml>\n");
    return text.toUtf8();
}

bool write_opml_file(const QString& path, const QList<FeedConfig>& feeds, QString* error,
                     const QDateTime& created) {
    const auto fail = [&](const QString& reason) {
        if (error != nullptr) {
            *error = QStringLiteral("Die OPML-Datei konnte nicht geschrieben werden: %1").arg(reason);
        }
        return false;
    };
    // QSaveFile writes a temporary file of its own beside the target and renames it over the target
    // only on commit, so no other file of the user's folder is touched and a failure leaves the old file.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(file.errorString());
    }
    const QByteArray data = opml_document(feeds, created);
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) {
        return fail(file.errorString());
    }
    return true;
}

} // namespace merevane
