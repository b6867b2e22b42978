// The feed form and the actions on the selected feeds.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "rss_service/fetch.h"
#include "rss_service/identity.h"
#include "tts_service/voices.h"
#include "ui/main_window/feed_form.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"
#include "ui/main_window/suggestions_view.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

namespace merevane::ui {

namespace {

// How many names the deletion question lists before it counts the rest; with the one-extra rule,
// up to nine names appear in full.
constexpr int DELETE_NAMES_SHOWN = 8;
// How many names the deletion log line carries; its count field still gives the full number.
constexpr int DELETE_NAMES_LOGGED = 8;

// Spells flags as "True" or "False" in log lines.
QString bool_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString delete_question_text(const QStringList& names) {
    // One feed gets the singular question without a count.
    if (names.size() == 1) {
        return QStringLiteral("RSS-Feed wirklich löschen?\n\n%1").arg(names.first());
    }
    // Every chosen feed is named; a long list names the first ones and counts the rest. One more name
    // takes no more room than the count line, so nine names are all shown.
    QStringList lines = names;
    // Example: ten names exceed 8 + 1, so the lines are the first eight names plus "... und 2
    // weitere". Nine names stay as they are.
    if (names.size() > DELETE_NAMES_SHOWN + 1) {
        lines = names.mid(0, DELETE_NAMES_SHOWN);
        lines.append(QStringLiteral("... und %1 weitere").arg(names.size() - DELETE_NAMES_SHOWN));
    }
    // The heading count is always the full number of names, not the number of lines shown.
    return QStringLiteral("%1 RSS-Feeds wirklich löschen?\n\n%2")
        .arg(names.size())
        .arg(lines.join(QLatin1Char('\n')));
}

// Takes the smallest selected row, not the first entry returned by selectedRows(). Before the tab
// is built there is no table, so it returns -1.
int FeedsTab::_first_selected_row() const {
    if (!built_) {
        return -1;
    }
    int first = -1;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        if (first < 0 || index.row() < first) {
            first = index.row();
        }
    }
    return first;
}

// Maps each selected view row to a position in settings.feeds through the model. It drops
// positions that are out of range or repeated. Callers index settings.feeds with the result
// directly, so this range check keeps them in bounds.
QList<int> FeedsTab::_selected_feed_indexes() const {
    QList<int> positions;
    if (!built_) {
        return positions;
    }
    const qsizetype count = host_.settings().feeds.size();
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const int position = model_->position_at(index.row());
        if (position >= 0 && position < count && !positions.contains(position)) {
            positions.append(position);
        }
    }
    // Ascending order means "first" is the lowest feed position, and hosts get the positions in
    // list order.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Does nothing when no row is selected or its position is out of range; the form then keeps what
// it showed.
void FeedsTab::_load_selected_feed_form() {
    const int row = _first_selected_row();
    // The model is null before the tab is built; -1 then fails the range check below.
    const int position = model_ ? model_->position_at(row) : -1;
    if (position < 0 || position >= host_.settings().feeds.size()) {
        return;
    }
    form_->load(host_.settings().feeds.at(position));
}

// Searches the view rows, so a feed hidden by the filters is not found and the selection stays
// unchanged. Only the first row with that address is selected.
void FeedsTab::_select_feed_by_url(const QString& url) {
    if (!built_) {
        return;
    }
    const QList<FeedConfig>& feeds = host_.settings().feeds;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const int position = model_->position_at(row);
        if (position >= 0 && position < feeds.size() && feeds.at(position).url == url) {
            const QModelIndex index = model_->index(row, 0);
            // ClearAndSelect with Rows replaces any multi-selection with this one whole row.
            table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
            table_->setFocus();
            table_->scrollTo(index);
            _load_selected_feed_form();
            return;
        }
    }
}

void FeedsTab::set_other_feed_language() {
    const std::optional<QString> answer =
        dialogs_.ask_text(window(), QStringLiteral("Sprachcode eintragen, z. B. nl, pl oder pt:"));
    // A cancelled answer, or one that normalizes to empty, leaves the form's language unchanged.
    if (answer && !normalize_language(*answer).isEmpty()) {
        form_->set_language(normalize_language(*answer));
    }
}

// The selection is cleared along with the form, so the next save appends or matches by address
// instead of overwriting the previously selected feed.
void FeedsTab::clear_feed_form() {
    if (!built_) {
        return;
    }
    form_->clear();
    table_->clearSelection();
}

// The URL is always required; the name is required only when name_required is true, otherwise the
// URL stands in for it. An empty category becomes the first entry of feed_categories(), and an
// empty language becomes "de". A missing field shows a message and yields nothing.
std::optional<FeedConfig> FeedsTab::_feed_from_form(bool name_required) {
    QString name = form_->name().trimmed();
    const QString url = form_->url().trimmed();
    if (url.isEmpty()) {
        dialogs_.information(window(), QStringLiteral("Bitte eine RSS-URL eintragen."));
        return std::nullopt;
    }
    if (name_required && name.isEmpty()) {
        dialogs_.information(window(), QStringLiteral("Bitte einen Namen für den RSS-Feed eintragen."));
        return std::nullopt;
    }
    if (name.isEmpty()) {
        name = url;
    }
    const QString category = form_->category().trimmed();
    const QString language = form_->language().trimmed();
    return FeedConfig{name,
                      url,
                      category.isEmpty() ? feed_categories().first() : category,
                      language.isEmpty() ? QStringLiteral("de") : language,
                      form_->enabled(),
                      form_->speech_enabled()};
}

void FeedsTab::save_feed_from_form() {
    if (!built_) {
        return;
    }
    // With both fields empty, the only thing saved is a suggestion the user picked.
    if (form_->name().trimmed().isEmpty() && form_->url().trimmed().isEmpty()) {
        // Only a suggestion the user picked is added this way; the row a refill selected by itself is not.
        if (const std::optional<FeedConfig> suggestion =
                suggestions_ ? suggestions_->user_chosen_suggestion() : std::nullopt) {
            add_suggested_feed(*suggestion);
            return;
        }
        dialogs_.information(window(), QStringLiteral("Bitte Name und RSS-URL eintragen."));
        return;
    }
    const std::optional<FeedConfig> feed = _feed_from_form(true);
    if (!feed) {
        return;
    }
    AppSettings& settings = host_.settings();
    bool check = false;
    // The first selected row decides whether an existing feed is overwritten in place.
    const int row = _first_selected_row();
    const int position = model_->position_at(row);
    // On an address change the host is told, and the status entry moves to the new key so the feed
    // keeps its history. The feed is then marked for a check.
    if (position >= 0 && position < settings.feeds.size()) {
        const QString old_url = settings.feeds.at(position).url;
        settings.feeds[position] = *feed;
        if (old_url != feed->url) {
            host_.feed_url_replaced(old_url, feed->url);
            if (const FeedStatus* status = settings.feed_statuses.find(old_url)) {
                const FeedStatus moved = *status;
                settings.feed_statuses.remove(old_url);
                settings.feed_statuses.insert(feed->url, moved);
            }
            check = true;
        }
        get_logger().info(
            QStringLiteral("RSS-Feed gespeichert | name=%1 | url=%2").arg(feed->name, feed->url));
    } else {
        // With no selection, a feed with the same address is updated rather than duplicated. Only
        // a truly new address is appended and checked.
        const auto existing = std::find_if(settings.feeds.begin(), settings.feeds.end(),
                                           [&](const FeedConfig& other) { return other.url == feed->url; });
        if (existing != settings.feeds.end()) {
            *existing = *feed;
            get_logger().info(
                QStringLiteral("RSS-Feed aktualisiert | name=%1 | url=%2").arg(feed->name, feed->url));
        } else {
            settings.feeds.append(*feed);
            check = true;
            get_logger().info(
                QStringLiteral("RSS-Feed hinzugefügt | name=%1 | url=%2").arg(feed->name, feed->url));
        }
    }
    // The view state is written into the settings before the host acts on the changed list.
    _remember_feed_column_settings(false);
    _store_feed_paned_fraction();
    // The address is passed only when a check follows; otherwise an empty string is passed.
    host_.feed_list_changed(check ? feed->url : QString());
    host_.show_status(QStringLiteral("Gespeichert: %1").arg(feed->name));
    // New or re-addressed feeds are queued for one check. Edits that keep the address are not.
    if (check) {
        host_.queue_single_checks({*feed});
    }
}

void FeedsTab::delete_selected_feed() {
    const QList<int> positions = _selected_feed_indexes();
    if (positions.isEmpty()) {
        dialogs_.information(window(), QStringLiteral("Bitte zuerst einen RSS-Feed auswählen."));
        return;
    }
    delete_feed_indexes(positions);
}

void FeedsTab::delete_feed_indexes(const QList<int>& positions) {
    // This is a copy, so the names and addresses describe the list as it was when the question was
    // asked.
    const QList<FeedConfig> feeds = host_.settings().feeds;
    QList<int> valid;
    for (const int position : positions) {
        if (position >= 0 && position < feeds.size() && !valid.contains(position)) {
            valid.append(position);
        }
    }
    std::sort(valid.begin(), valid.end());
    // An empty or all-invalid list returns without asking.
    if (valid.isEmpty()) {
        return;
    }
    QStringList names;
    QSet<QString> urls;
    for (const int position : valid) {
        names.append(feeds.at(position).name);
        urls.insert(feeds.at(position).url);
    }
    const QString text = delete_question_text(names);
    // The question box may run an event loop; if the tab is destroyed meanwhile, nothing after it
    // runs.
    const QPointer<FeedsTab> alive = this;
    if (!dialogs_.question(window(), text) || !alive) {
        return;
    }
    // While the box was open a check may have moved a chosen feed to its HTTPS address: that address is
    // the chosen feed only when the plain one is gone. A separately configured HTTPS twin stays.
    AppSettings& settings = host_.settings();
    // After the box closes, deletion goes by address against the current list, not by positions,
    // because the list may have changed while the box was open.
    QSet<QString> configured;
    for (const FeedConfig& feed : settings.feeds) {
        configured.insert(feed.url);
    }
    QSet<QString> targets = urls;
    for (const QString& url : urls) {
        const QString upgraded = https_upgrade_url(url);
        if (!upgraded.isEmpty() && !configured.contains(url)) {
            targets.insert(upgraded);
        }
    }
    // Every feed whose address is a target goes, including repeated entries with that address.
    settings.feeds.removeIf([&](const FeedConfig& feed) { return targets.contains(feed.url); });
    for (const QString& url : targets) {
        settings.feed_statuses.remove(url);
    }
    // The count is the number of chosen feeds; only the first eight names are logged.
    get_logger().info(QStringLiteral("RSS-Feeds gelöscht | anzahl=%1 | namen=%2")
                          .arg(valid.size())
                          .arg(names.mid(0, DELETE_NAMES_LOGGED).join(QStringLiteral(", "))));
    clear_feed_form();
    _remember_feed_column_settings(false);
    _store_feed_paned_fraction();
    host_.feed_list_changed({});
}

// Shared body of the two toggles; speech picks speech_enabled, otherwise enabled is used. If any
// selected feed is off, all are switched on; only when all are on are all switched off. Example:
// two on and one off gives all three on, and a second call turns all three off.
void FeedsTab::_set_feed_flag(bool speech) {
    const QList<int> positions = _selected_feed_indexes();
    if (positions.isEmpty()) {
        dialogs_.information(window(),
                             QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren."));
        return;
    }
    AppSettings& settings = host_.settings();
    bool any_off = false;
    for (const int position : positions) {
        const FeedConfig& feed = settings.feeds.at(position);
        any_off = any_off || !(speech ? feed.speech_enabled : feed.enabled);
    }
    for (const int position : positions) {
        (speech ? settings.feeds[position].speech_enabled : settings.feeds[position].enabled) = any_off;
    }
    // The form's checkbox takes the new value too.
    if (speech) {
        form_->set_speech_enabled(any_off);
        get_logger().info(QStringLiteral("Feed-Vorlesen umgeschaltet | anzahl=%1 | vorlesen=%2")
                              .arg(positions.size())
                              .arg(bool_text(any_off)));
    } else {
        form_->set_enabled(any_off);
        get_logger().info(QStringLiteral("RSS-Feeds umgeschaltet | anzahl=%1 | aktiv=%2")
                              .arg(positions.size())
                              .arg(bool_text(any_off)));
    }
    _remember_feed_column_settings(false);
    _store_feed_paned_fraction();
    host_.feed_list_changed({});
}

void FeedsTab::toggle_selected_feeds() {
    _set_feed_flag(false);
}

void FeedsTab::toggle_selected_feed_speech() {
    _set_feed_flag(true);
}

// Each selected feed is queued for a single check, in list order.
void FeedsTab::check_selected_feeds_once() {
    const QList<int> positions = _selected_feed_indexes();
    if (positions.isEmpty()) {
        dialogs_.information(window(),
                             QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren."));
        return;
    }
    QList<FeedConfig> feeds;
    for (const int position : positions) {
        feeds.append(host_.settings().feeds.at(position));
    }
    host_.queue_single_checks(feeds);
}

// With several feeds selected, only the one at the lowest position is opened.
void FeedsTab::open_selected_feed_url() {
    const QList<int> positions = _selected_feed_indexes();
    if (positions.isEmpty()) {
        dialogs_.information(window(), QStringLiteral("Bitte zuerst einen RSS-Feed markieren."));
        return;
    }
    host_.open_url(host_.settings().feeds.at(positions.first()).url);
}

// The host receives positions, not feed copies.
void FeedsTab::speak_selected_feeds() {
    const QList<int> positions = _selected_feed_indexes();
    if (positions.isEmpty()) {
        dialogs_.information(window(),
                             QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren."));
        return;
    }
    host_.speak_feeds(positions);
}

// Only widens the filters, never narrows them. An empty filter set filters nothing and is left as
// it is. The language is normalized before the comparison.
void FeedsTab::_make_feed_visible(const FeedConfig& feed) {
    QSet<QString> categories = _selected_category_filters();
    if (!categories.isEmpty() && !categories.contains(feed.category)) {
        categories.insert(feed.category);
        _set_category_filters(categories);
    }
    QSet<QString> languages = _selected_language_filters();
    const QString language = normalize_language(feed.language);
    if (!languages.isEmpty() && !languages.contains(language)) {
        languages.insert(language);
        _set_language_filters(languages);
    }
}

// ---- the feed test ----

void FeedsTab::test_feed_from_form() {
    // One test at a time: the flag is set in _start_feed_test and cleared only when the result is
    // handled.
    if (!built_ || feed_test_running_) {
        return;
    }
    // The name is optional here; the URL serves as the name.
    const std::optional<FeedConfig> feed = _feed_from_form(false);
    if (!feed) {
        return;
    }
    _start_feed_test(*feed);
}

// The buttons are disabled before the host starts the test and re-enabled in the result handler.
void FeedsTab::_start_feed_test(const FeedConfig& feed) {
    feed_test_running_ = true;
    _set_feed_test_buttons_enabled(false);
    // A slow server takes up to the fetch's time limit: say what runs.
    host_.show_status(QStringLiteral("Prüfe %1...").arg(feed.name));
    // The result can arrive after the tab is gone; it is then dropped.
    const QPointer<FeedsTab> tab = this;
    host_.test_feed(feed, [tab](const FeedTestResult& result) {
        if (tab) {
            tab->_handle_feed_test_result(result);
        }
    });
}

void FeedsTab::_handle_feed_test_result(const FeedTestResult& result) {
    // The flag and buttons are reset first, so the error path also re-enables testing.
    feed_test_running_ = false;
    _set_feed_test_buttons_enabled(true);
    // A failed test reports and returns without touching any address.
    if (!result.error.isEmpty()) {
        get_logger().warning(QStringLiteral("Feed-Test fehlgeschlagen | feed=%1 | fehler=%2")
                                 .arg(result.feed.name, result.error));
        host_.show_status(QStringLiteral("Feed-Test fehlgeschlagen: %1").arg(result.feed.name));
        dialogs_.error(window(), result.error);
        return;
    }
    // A differing effective address means the fetch ended at another URL, which the dialog reports
    // as an HTTPS switch.
    const bool upgraded = result.effective.url != result.feed.url;
    if (upgraded) {
        // The configured feed is looked up by its old address now: it may have been edited or deleted
        // while the test ran.
        AppSettings& settings = host_.settings();
        // Settings are saved and rows refilled only when a configured feed actually changed.
        const bool changed = _apply_feed_url_upgrades(
            settings.feeds, settings.feed_statuses,
            QList<std::pair<QString, FeedConfig>>{{result.feed.url, result.effective}});
        // The form's URL is replaced only if it still holds the tested address.
        if (form_->url().trimmed() == result.feed.url) {
            form_->set_url(result.effective.url);
        }
        if (changed) {
            host_.save_settings();
            _refresh_feed_rows();
            _populate_feed_suggestions_if_ready();
        }
    }
    QString newest_iso;
    for (const Headline& headline : result.headlines) {
        // Each headline uses its published time, or its fetched time when that is empty. std::max
        // on the strings picks the newest time for ISO stamps in the same format. With no
        // headlines the result stays empty and shows "unbekannt".
        const QString iso = headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
        newest_iso = std::max(newest_iso, iso);
    }
    // The newest headline's title is taken from sort_headlines' first entry.
    const QList<Headline> sorted = sort_headlines(result.headlines);
    const QString newest_time = format_iso_for_display(newest_iso);
    QStringList lines{
        QStringLiteral("Feed gelesen: %1.")
            .arg(count_text(result.headlines.size(), QStringLiteral("Schlagzeile"),
                            QStringLiteral("Schlagzeilen"))),
        QStringLiteral("Letzte Meldung: ") +
            (newest_time.isEmpty() ? QStringLiteral("unbekannt") : newest_time),
        QStringLiteral("Schlagzeile: ") +
            (sorted.isEmpty() ? QStringLiteral("unbekannt") : sorted.first().title),
    };
    if (upgraded) {
        lines.append(QStringLiteral("RSS-URL wurde auf HTTPS umgestellt:"));
        lines.append(result.effective.url);
    }
    // Duration is shown with one decimal.
    lines.append(QStringLiteral("Dauer: %1 Sekunden").arg(format_decimal(result.seconds, 1)));
    get_logger().info(QStringLiteral("Feed-Test erfolgreich | feed=%1 | meldungen=%2")
                          .arg(result.feed.name)
                          .arg(result.headlines.size()));
    host_.show_status(
        QStringLiteral("Feed-Test erfolgreich: %1 (%2)")
            .arg(result.feed.name, count_text(result.headlines.size(), QStringLiteral("Schlagzeile"),
                                              QStringLiteral("Schlagzeilen"))));
    dialogs_.information(window(), lines.join(QLatin1Char('\n')));
}

// ---- table clicks and the row menu ----

void FeedsTab::_handle_table_click(const QModelIndex& index) {
    // A click in the delete column deletes that row's feed after confirmation, whatever else is
    // selected.
    if (index.isValid() && index.column() == COL_DELETE) {
        const int position = model_->position_at(index.row());
        if (position >= 0) {
            delete_feed_indexes({position});
        }
    }
    // Every click stores the column settings with save true.
    _remember_feed_column_settings(true);
}

// The menu is parented to the tab, and each action uses the tab as its context object.
QMenu* FeedsTab::_build_row_menu() {
    auto* menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    menu->addAction(QStringLiteral("Markierte erneut vorlesen"), this, [this] { speak_selected_feeds(); });
    menu->addAction(QStringLiteral("Markierte jetzt prüfen"), this, [this] { check_selected_feeds_once(); });
    menu->addAction(QStringLiteral("Aktiv/Inaktiv umschalten"), this, [this] { toggle_selected_feeds(); });
    menu->addAction(QStringLiteral("Vorlesen/Stumm umschalten"), this,
                    [this] { toggle_selected_feed_speech(); });
    menu->addAction(QStringLiteral("RSS-URL im Browser öffnen"), this, [this] { open_selected_feed_url(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Löschen"), this, [this] { delete_selected_feed(); });
    return menu;
}

void FeedsTab::_show_row_menu(const QPoint& pos) {
    const QModelIndex index = table_->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    // A right-click on an unselected row makes it the only selection. On a selected row the
    // multi-selection stays, so actions apply to all selected feeds.
    if (!table_->selectionModel()->isRowSelected(index.row(), {})) {
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    }
    table_->setFocus();
    _load_selected_feed_form();
    // The menu may be destroyed during exec's event loop, so deleteLater runs only if it still
    // exists.
    const QPointer<QMenu> menu = _build_row_menu();
    menu->exec(table_->viewport()->mapToGlobal(pos));
    if (menu) {
        menu->deleteLater();
    }
}

// ---- OPML ----

void FeedsTab::import_opml() {
    // A cancelled dialog does nothing. The host's result text is shown as information or as an
    // error, depending on ok.
    const std::optional<QString> path = dialogs_.open_file(this, QString::fromUtf8(OPML_IMPORT_DIALOG_TITLE),
                                                           QString::fromUtf8(OPML_FILE_FILTER));
    if (!path) {
        return;
    }
    // The host appends the feeds and refreshes this tab through feed_list_changed.
    const OpmlExchangeResult result = host_.import_opml(*path);
    (result.ok ? dialogs_.information : dialogs_.error)(this, result.text);
}

void FeedsTab::export_opml() {
    // Same flow as the import: cancel does nothing, and the host's text is shown according to ok.
    const std::optional<QString> path = dialogs_.save_file(this, QString::fromUtf8(OPML_EXPORT_DIALOG_TITLE),
                                                           QString::fromUtf8(OPML_FILE_FILTER));
    if (!path) {
        return;
    }
    const OpmlExchangeResult result = host_.export_opml(*path);
    (result.ok ? dialogs_.information : dialogs_.error)(this, result.text);
}

} // namespace merevane::ui
