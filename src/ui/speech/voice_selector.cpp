/*
 * Builds the voice row as one horizontal layout of labels, a language box, a voice box, the Probe
 * button, a rate slider with its entry and a status label, and turns what the user does there into
 * signals. Values flow the other way through setters that block the widgets' signals while they
 * write, so only user actions are reported. group_voice_labels sorts voices into the two groups
 * that set_voice_groups lays out in the voice box. follow_choices makes both boxes report a choice
 * whether it came from a pick or from an index change made elsewhere.
 */
#include "ui/speech/voice_selector.h"

#include "app_metadata/app_metadata.h"
#include "tts_service/voices.h"
#include "ui/system/text_window.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

namespace merevane::ui {

namespace {

const QColor ROW_BACKGROUND(0xF4, 0xF7, 0xFB);
const QColor STATUS_COLOR(0x33, 0x41, 0x55);
constexpr int LANGUAGE_FIELD_CHARS = 12;
constexpr int VOICE_FIELD_CHARS = 22;
constexpr int RATE_ENTRY_CHARS = 3;
constexpr int RATE_SLIDER_LENGTH = 75;

// Plain text keeps a label from being read as rich text, and the object name is the shown text
// itself, so a label can be found by what it says, such as "Tempo".
QLabel* row_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(text);
    return label;
}

// A field about `chars` average characters wide, as the other windows size their entries.
int chars_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).averageCharWidth() * chars;
}

} // namespace

// The wanted language and every voice code pass through normalize_language before comparing; an
// empty wanted language sends every voice to others, as does a voice with no codes.
VoiceLabelGroups group_voice_labels(const QList<VoiceEntry>& voices, const QString& language) {
    VoiceLabelGroups groups;
    const QString wanted = normalize_language(language);
    for (const VoiceEntry& voice : voices) {
        const bool speaks = !wanted.isEmpty() && std::any_of(voice.languages.begin(), voice.languages.end(),
                                                             [&](const QString& code) {
                                                                 return normalize_language(code) == wanted;
                                                             });
        (speaks ? groups.matching : groups.others).append(voice.label);
    }
    // Orders case-insensitively and breaks ties case-sensitively: "anna", "Bert", "Anna" sort to
    // "Anna", "anna", "Bert", since 'A' sorts before 'a'. Labels equal both ways keep their input
    // order through stable_sort.
    const auto by_label = [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    };
    std::stable_sort(groups.matching.begin(), groups.matching.end(), by_label);
    std::stable_sort(groups.others.begin(), groups.others.end(), by_label);
    return groups;
}

VoiceSelector::VoiceSelector(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("voiceSelector"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ROW_BACKGROUND);
    setPalette(palette);
    setFont(interface_font(9));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    row->addSpacing(12);
    QLabel* for_label = row_label(QStringLiteral("Stimme für"), this);
    row->addWidget(for_label);
    row->addSpacing(5);

    language_box_ = new QComboBox(this);
    language_box_->setObjectName(QStringLiteral("voiceLanguage"));
    language_box_->setAccessibleName(QStringLiteral("Sprache der Stimme"));
    // The language entries come first and "Andere" is appended last; choose_language,
    // set_language_label and set_other_language_code all rely on "Andere" holding the last index.
    for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
        language_box_->addItem(QString::fromUtf8(choice.label));
    }
    language_box_->addItem(QString::fromUtf8(OTHER_LANGUAGE_LABEL));
    language_box_->setMinimumContentsLength(LANGUAGE_FIELD_CHARS);
    language_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for_label->setBuddy(language_box_);
    row->addWidget(language_box_);
    row->addSpacing(6);

    voice_box_ = new QComboBox(this);
    voice_box_->setObjectName(QStringLiteral("voiceChoice"));
    voice_box_->setAccessibleName(QStringLiteral("Stimme"));
    voice_box_->addItem(QString::fromLatin1(SYSTEM_DEFAULT_VOICE_LABEL));
    voice_box_->setMinimumContentsLength(VOICE_FIELD_CHARS);
    voice_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row->addWidget(voice_box_);
    row->addSpacing(6);

    probe_button_ = new QPushButton(QStringLiteral("Probe"), this);
    probe_button_->setObjectName(QStringLiteral("Probe"));
    row->addWidget(probe_button_);
    row->addSpacing(12);

    QLabel* rate_label = row_label(QStringLiteral("Tempo"), this);
    row->addWidget(rate_label);
    row->addSpacing(5);
    rate_slider_ = new QSlider(Qt::Horizontal, this);
    rate_slider_->setObjectName(QStringLiteral("rateSlider"));
    rate_slider_->setAccessibleName(QStringLiteral("Tempo"));
    rate_slider_->setRange(MIN_SPEECH_RATE_PERCENT, MAX_SPEECH_RATE_PERCENT);
    rate_slider_->setSingleStep(VOICE_RATE_STEP);
    rate_slider_->setPageStep(VOICE_RATE_STEP * 2);
    rate_slider_->setFixedWidth(RATE_SLIDER_LENGTH);
    rate_label->setBuddy(rate_slider_);
    row->addWidget(rate_slider_);
    row->addSpacing(5);
    rate_entry_ = new QLineEdit(this);
    rate_entry_->setObjectName(QStringLiteral("rateEntry"));
    rate_entry_->setAccessibleName(QStringLiteral("Tempo in Prozent"));
    rate_entry_->setFixedWidth(chars_width(rate_entry_, RATE_ENTRY_CHARS) + 14);
    row->addWidget(rate_entry_);
    row->addSpacing(3);
    row->addWidget(row_label(QStringLiteral("%"), this));
    row->addSpacing(12);

    status_label_ = row_label(QString(), this);
    status_label_->setObjectName(QStringLiteral("speechStatus"));
    QPalette status_palette = status_label_->palette();
    status_palette.setColor(QPalette::WindowText, STATUS_COLOR);
    status_label_->setPalette(status_palette);
    row->addWidget(status_label_, 1);

    // A choice counts however it was made. The user's pick announces itself with `activated` (also when
    // "Andere" is picked again for another code); a change through the accessibility interface only
    // changes the index, and is announced once the event loop turns. The setters below block the signals.
    const auto choose_language = [this](int index) {
        // The last entry may show the entered code; it stands for "Andere".
        emit language_chosen(index == language_box_->count() - 1 ? QString::fromUtf8(OTHER_LANGUAGE_LABEL)
                                                                 : language_box_->itemText(index));
    };
    const auto choose_voice = [this](int index) { emit voice_chosen(voice_box_->itemText(index)); };
    follow_choices(language_box_, choose_language);
    follow_choices(voice_box_, choose_voice);
    connect(probe_button_, &QPushButton::clicked, this, [this] { emit probe_requested(); });
    // A drag can stop between steps, so the value is rounded to the nearest multiple of
    // VOICE_RATE_STEP: 67 gives 13.4, rounds to 13 and reports 65; 68 gives 13.6 and reports 70.
    // The slider itself keeps the unrounded value.
    connect(rate_slider_, &QSlider::valueChanged, this, [this](int value) {
        const int stepped = static_cast<int>(std::lround(value / static_cast<double>(VOICE_RATE_STEP))) *
                            VOICE_RATE_STEP;
        emit rate_slider_moved(stepped);
    });
    // Typed digits apply on Return or when the field is left; a text set into the field from outside
    // (a screen reader or voice control) applies at once.
    connect(rate_entry_, &QLineEdit::editingFinished, this, [this] { emit rate_entered(rate_entry_->text()); });
    // textChanged also fires on every keystroke; while the entry has focus that typing is left to
    // editingFinished, so only text set without focus applies at once.
    connect(rate_entry_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!rate_entry_->hasFocus()) {
            emit rate_entered(text);
        }
    });
}

// Both connections share one flag. An index change sets it and queues a zero-delay check. When
// activated follows before the event loop turns, it clears the flag and calls choose at once, so
// the queued check does nothing and the choice is reported once. An index change with no activated
// is reported by the check. Picking the same entry again fires only activated and is still
// reported.
void VoiceSelector::follow_choices(QComboBox* box, const std::function<void(int)>& choose) {
    // Held through a shared pointer so both connections and every queued check read and write the
    // same flag, which lives as long as any of them.
    auto pending = std::make_shared<bool>(false);
    connect(box, &QComboBox::activated, this, [pending, choose](int index) {
        *pending = false;
        choose(index);
    });
    connect(box, &QComboBox::currentIndexChanged, this, [this, box, pending, choose] {
        *pending = true;
        // With this as the timer's context, a check still queued when the selector is destroyed
        // does not run.
        QTimer::singleShot(0, this, [box, pending, choose] {
            if (*pending) {
                *pending = false;
                // The index is read when the check runs; the first check clears the flag, so
                // several changes in one turn give a single call with the last index.
                choose(box->currentIndex());
            }
        });
    });
}

void VoiceSelector::set_language_label(const QString& label) {
    const QSignalBlocker blocker(language_box_);
    const int index = language_box_->findText(label);
    language_box_->setCurrentIndex(index >= 0 ? index : language_box_->count() - 1);
}

// The shown voice is remembered before clearing and looked up again among the new entries; when it
// is gone, or nothing was shown, the system default at index 0 is selected. Example: with "Anna"
// shown and the groups lacking it, the box ends on "Systemstandard". The separator is added only
// when other voices follow.
void VoiceSelector::set_voice_groups(const VoiceLabelGroups& groups) {
    const QSignalBlocker blocker(voice_box_);
    const QString shown = voice_box_->currentText();
    voice_box_->clear();
    voice_box_->addItem(QString::fromLatin1(SYSTEM_DEFAULT_VOICE_LABEL));
    voice_box_->addItems(groups.matching);
    if (!groups.others.isEmpty()) {
        voice_box_->insertSeparator(voice_box_->count());
        voice_box_->addItems(groups.others);
    }
    const int index = shown.isEmpty() ? -1 : voice_box_->findText(shown);
    voice_box_->setCurrentIndex(index >= 0 ? index : 0);
}

void VoiceSelector::set_other_language_code(const QString& code) {
    const int last = language_box_->count() - 1;
    const QString other = QString::fromUtf8(OTHER_LANGUAGE_LABEL);
    // Example: code "nl" gives "Andere (nl)"; an empty code restores plain "Andere". The item is
    // written only when its text differs.
    const QString text = code.isEmpty() ? other : QStringLiteral("%1 (%2)").arg(other, code);
    if (language_box_->itemText(last) != text) {
        const QSignalBlocker blocker(language_box_);
        language_box_->setItemText(last, text);
    }
}

// An empty or unlisted label falls back to index 0, the system default.
void VoiceSelector::set_voice_label(const QString& label) {
    const QSignalBlocker blocker(voice_box_);
    const int index = label.isEmpty() ? -1 : voice_box_->findText(label);
    voice_box_->setCurrentIndex(index >= 0 ? index : 0);
}

// Both are blocked because writing the entry while it lacks focus would otherwise emit
// rate_entered through the textChanged handler, and the slider would emit rate_slider_moved.
void VoiceSelector::set_rate(int percent) {
    const QSignalBlocker slider_blocker(rate_slider_);
    const QSignalBlocker entry_blocker(rate_entry_);
    rate_slider_->setValue(percent);
    rate_entry_->setText(QString::number(percent));
}

void VoiceSelector::set_status(const QString& text) {
    // A label is announced with its current text; a name of its own would hide it.
    status_label_->setText(text);
}

QString VoiceSelector::language_label() const {
    return language_box_->currentText();
}
QString VoiceSelector::voice_label() const {
    return voice_box_->currentText();
}
QStringList VoiceSelector::voice_labels() const {
    QStringList labels;
    // The separator has no text, so skipping empty texts leaves it out.
    for (int i = 0; i < voice_box_->count(); ++i) {
        if (!voice_box_->itemText(i).isEmpty()) {
            labels.append(voice_box_->itemText(i));
        }
    }
    return labels;
}
int VoiceSelector::rate_slider_value() const {
    return rate_slider_->value();
}
QString VoiceSelector::rate_text() const {
    return rate_entry_->text();
}
QString VoiceSelector::status() const {
    return status_label_->text();
}

} // namespace merevane::ui
