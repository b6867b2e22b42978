#pragma once

// The one-line form with the fields of one feed: name, address, category, language, active, speech.

#include "rss_service/records.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace merevane::ui {

class FeedForm : public QWidget {
    Q_OBJECT
public:
    explicit FeedForm(QWidget* parent = nullptr);

    // Shows the feed; a category or language outside the lists is added for this load, so saving an
    // unchanged form keeps it.
    void load(const FeedConfig& feed);
    // Empties the fields; the form then holds no loaded feed.
    void clear();
    // Whether the fields show a configured feed (loaded from the table) rather than a new one. The filter
    // buttons preset category and language only for a new one.
    bool holds_loaded_feed() const { return loaded_; }

    QString name() const;
    QString url() const;
    QString category() const;
    QString language() const;
    bool enabled() const;
    bool speech_enabled() const;

    void set_name(const QString& name);
    void set_url(const QString& url);
    void set_category(const QString& category);
    void set_language(const QString& code);
    void set_enabled(bool enabled);
    void set_speech_enabled(bool enabled);

    QLineEdit* name_edit() const { return name_; }
    QLineEdit* url_edit() const { return url_; }
    QComboBox* category_box() const { return category_; }
    QComboBox* language_box() const { return language_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QCheckBox* speech_box() const { return speech_; }
    QPushButton* other_language_button() const { return other_language_; }

    // The form's own controls in the order Tab visits them.
    QList<QWidget*> tab_sequence() const;

signals:
    void other_language_requested();
    // Return or Enter in one of the fields: save the form.
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* name_;
    QLineEdit* url_;
    QComboBox* category_;
    QComboBox* language_;
    QPushButton* other_language_;
    QCheckBox* enabled_;
    QCheckBox* speech_;
    bool loaded_ = false;
};

// Sets a combo box to `value`, adding it as an extra item (replacing an earlier extra) when it is not one
// of the first `fixed` items.
void select_combo_value(QComboBox* box, int fixed, const QString& value);

} // namespace merevane::ui
