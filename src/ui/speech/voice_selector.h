#pragma once

// The voice row of the main window: the language the user picks a voice for, the voice of that language,
// "Probe", the speech rate (slider and entry) and the speech status line.
//
// The row only shows values and reports what the user does. Every setter works under a signal blocker,
// so a value the program puts in never looks like a choice of the user.

#include <QStringList>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace merevane::ui {

inline constexpr int VOICE_RATE_STEP = 5;
inline constexpr const char* SYSTEM_DEFAULT_VOICE_LABEL = "Systemstandard";

// One entry of the voice field: its unique label and the voice's language codes.
struct VoiceEntry {
    QString label;
    QStringList languages;
};

// The voice field in its order: the voices that speak `language`, then all others, each part sorted
// by label without regard to case.
struct VoiceLabelGroups {
    QStringList matching;
    QStringList others;
};
VoiceLabelGroups group_voice_labels(const QList<VoiceEntry>& voices, const QString& language);

class VoiceSelector : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSelector(QWidget* parent = nullptr);

    // The label of the language field ("Deutsch", ..., "Andere").
    void set_language_label(const QString& label);
    // The voice field's entries: "Systemstandard", the voices of the chosen language, a separator and the
    // other voices. The shown entry stays when it is still among them.
    void set_voice_groups(const VoiceLabelGroups& groups);
    // The code entered through "Andere", shown in that entry as "Andere (nl)"; empty shows "Andere".
    void set_other_language_code(const QString& code);
    void set_voice_label(const QString& label);
    void set_rate(int percent);
    void set_status(const QString& text);

    QString language_label() const;
    QString voice_label() const;
    // The voice field's entries without the separator.
    QStringList voice_labels() const;
    int rate_slider_value() const;
    QString rate_text() const;
    QString status() const;

    QComboBox* language_box() const { return language_box_; }
    QComboBox* voice_box() const { return voice_box_; }
    QPushButton* probe_button() const { return probe_button_; }
    QSlider* rate_slider() const { return rate_slider_; }
    QLineEdit* rate_entry() const { return rate_entry_; }
    QLabel* status_label() const { return status_label_; }

signals:
    void language_chosen(const QString& label);
    void voice_chosen(const QString& label);
    void probe_requested();
    // The slider's new value, in steps of 5.
    void rate_slider_moved(int percent);
    // The entry's text, on Return or when it loses the focus.
    void rate_entered(const QString& text);

private:
    // Calls `choose` with the index the user chose in the box, however it was chosen.
    void follow_choices(QComboBox* box, const std::function<void(int)>& choose);

    QComboBox* language_box_ = nullptr;
    QComboBox* voice_box_ = nullptr;
    QPushButton* probe_button_ = nullptr;
    QSlider* rate_slider_ = nullptr;
    QLineEdit* rate_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
};

} // namespace merevane::ui
