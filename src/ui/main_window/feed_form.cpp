/*
 * Builds a one-row form for a single feed: labels sit above the name, address, category and
 * language fields, with a language button and two check boxes beside them. The owner reads and
 * writes the fields through getters and setters. Return in any of six watched fields becomes the
 * `submitted` signal, and the language button becomes `other_language_requested`. `load` fills
 * every field and marks the form as holding a configured feed, and `clear` loads defaults and
 * drops that mark. Both combo boxes hold their fixed list plus at most one extra item, kept by
 * `select_combo_value`.
 */
#include "ui/main_window/feed_form.h"

#include "tts_service/voices.h"
#include "ui/main_window/feed_columns.h"
#include "ui/system/keyboard_access.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace merevane::ui {

namespace {

// The label shows its text as plain text, never as markup. The buddy field gets the same text as
// its accessible name, so the field is announced by its caption.
QLabel* field_label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

// Converts a character count to pixels using the width of 'x' in the widget's font. For example,
// if 'x' is 7 px wide, 30 characters give a minimum width of 210 px.
int chars_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('x')) * chars;
}

} // namespace

// Signals are blocked, so a programmatic choice does not look like a user edit. Items past the
// first `fixed` are removed before the lookup, so an earlier extra item never lingers. With five
// fixed languages, setting "nl" adds it as item six. Setting "pl" next replaces it, and setting
// "de" afterwards removes "pl" and selects item 0.
void select_combo_value(QComboBox* box, int fixed, const QString& value) {
    const QSignalBlocker blocker(box);
    while (box->count() > fixed) {
        box->removeItem(box->count() - 1);
    }
    int index = box->findText(value, Qt::MatchExactly);
    if (index < 0) {
        box->addItem(value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// The combo boxes are filled with the fixed lists first. `set_category` and `set_language` pass
// those lists' sizes as the fixed counts, so the counts must match. The final `clear()` leaves the
// form in the new-feed state.
FeedForm::FeedForm(QWidget* parent)
    : QWidget(parent), name_(new QLineEdit(this)), url_(new QLineEdit(this)), category_(new QComboBox(this)),
      language_(new QComboBox(this)), other_language_(new QPushButton(QStringLiteral("Andere..."), this)),
      enabled_(new QCheckBox(QStringLiteral("Aktiv"), this)),
      speech_(new QCheckBox(QStringLiteral("Vorlesen"), this)) {
    category_->addItems(feed_categories());
    language_->addItems(_language_filter_order());
    name_->setMinimumWidth(chars_width(name_, 30));
    url_->setMinimumWidth(chars_width(url_, 30));
    category_->setMinimumWidth(chars_width(category_, 18));
    language_->setMinimumWidth(chars_width(language_, 7));
    other_language_->setAccessibleName(QStringLiteral("Andere..."));
    enabled_->setAccessibleName(QStringLiteral("Aktiv"));
    speech_->setAccessibleName(QStringLiteral("Vorlesen"));

    // Row 0 holds the captions and row 1 the controls. Only the address column stretches when the
    // form widens.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 10, 0, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    grid->addWidget(field_label(QStringLiteral("Name"), name_, this), 0, 0);
    grid->addWidget(field_label(QStringLiteral("RSS-URL"), url_, this), 0, 1);
    grid->addWidget(field_label(QStringLiteral("Kategorie"), category_, this), 0, 2);
    grid->addWidget(field_label(QStringLiteral("Sprache"), language_, this), 0, 3);
    grid->addWidget(name_, 1, 0);
    grid->addWidget(url_, 1, 1);
    grid->addWidget(category_, 1, 2);
    grid->addWidget(language_, 1, 3);
    grid->addWidget(other_language_, 1, 4);
    grid->addWidget(enabled_, 1, 5);
    grid->addWidget(speech_, 1, 6);
    grid->setColumnStretch(1, 1);
    // The button only forwards the request; the owner of the form decides how to ask for a code.
    connect(other_language_, &QPushButton::clicked, this, &FeedForm::other_language_requested);
    // The language button is not in this list, so Return on it is not turned into a save.
    for (QWidget* field : std::initializer_list<QWidget*>{name_, url_, category_, language_, enabled_, speech_}) {
        field->installEventFilter(this);
    }
    clear();
}

QList<QWidget*> FeedForm::tab_sequence() const {
    return {name_, url_, category_, language_, other_language_, enabled_, speech_};
}

bool FeedForm::eventFilter(QObject* watched, QEvent* event) {
    // An open drop-down list takes the keys itself, so Return there only picks the entry.
    if (event->type() == QEvent::KeyPress && is_enter_key(static_cast<QKeyEvent*>(event))) {
        emit submitted();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FeedForm::load(const FeedConfig& feed) {
    set_name(feed.name);
    set_url(feed.url);
    // An empty category falls back to the first fixed category, and a blank language falls back to
    // "de". The language is trimmed before it is shown.
    set_category(feed.category.isEmpty() ? feed_categories().first() : feed.category);
    set_language(feed.language.trimmed().isEmpty() ? QStringLiteral("de") : feed.language.trimmed());
    set_enabled(feed.enabled);
    set_speech_enabled(feed.speech_enabled);
    // Set after the setters, so `holds_loaded_feed` is only true once every field shows the feed.
    loaded_ = true;
}

void FeedForm::clear() {
    // The defaults are an empty name and address, the first category, "de", active and read aloud.
    // `load` sets `loaded_`, so it must be reset after the call and not before.
    load(FeedConfig{QString(), QString(), feed_categories().first(), QStringLiteral("de"), true, true});
    loaded_ = false;
}

QString FeedForm::name() const {
    return name_->text();
}
QString FeedForm::url() const {
    return url_->text();
}
QString FeedForm::category() const {
    return category_->currentText();
}
QString FeedForm::language() const {
    return language_->currentText();
}
bool FeedForm::enabled() const {
    return enabled_->isChecked();
}
bool FeedForm::speech_enabled() const {
    return speech_->isChecked();
}

void FeedForm::set_name(const QString& name) {
    name_->setText(name);
}
void FeedForm::set_url(const QString& url) {
    url_->setText(url);
}
void FeedForm::set_category(const QString& category) {
    // Any category outside the fixed list becomes the single extra item at the end.
    select_combo_value(category_, static_cast<int>(feed_categories().size()), category);
}
void FeedForm::set_language(const QString& code) {
    select_combo_value(language_, static_cast<int>(_language_filter_order().size()), code);
}
void FeedForm::set_enabled(bool enabled) {
    // Signals are blocked so that loading a feed does not emit toggled signals as if the user had
    // clicked.
    const QSignalBlocker blocker(enabled_);
    enabled_->setChecked(enabled);
}
void FeedForm::set_speech_enabled(bool enabled) {
    const QSignalBlocker blocker(speech_);
    speech_->setChecked(enabled);
}

} // namespace merevane::ui
