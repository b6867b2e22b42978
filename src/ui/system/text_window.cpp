/*
 * Builds the read-only text windows and keeps one per key. TextWindowRegistry::show_known looks up
 * a key's title and size with text_window_kind and passes them to _show_text_window. That method
 * creates the TextWindow on first use, replaces its text on every call, and shows, restores and
 * raises it. A TextWindow has a word-wrapped text area above a button row: the caller's extra
 * buttons, which wrap through WrappingButtonRow, and "Schließen". Both that button and the title
 * bar only hide the window, so the registry's windows live as long as the registry.
 */
#include "ui/system/text_window.h"

#include "ui/system/window_fit.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>
#include <algorithm>

namespace merevane::ui {

namespace {

constexpr int WINDOW_PADDING = 14;
constexpr int BUTTON_ROW_GAP = 10;
constexpr int BUTTON_GAP = 8;
constexpr int TEXT_POINT_SIZE = 10;

QFont font_with_fallback(const QString& preferred, QFontDatabase::SystemFont fallback, int point_size) {
    QFont font = QFontDatabase::systemFont(fallback);
    // The preferred family comes first and the system font's family is the fallback when the
    // preferred one is not installed.
    font.setFamilies({preferred, font.family()});
    font.setPointSize(point_size);
    return font;
}

QPushButton* flat_colored_button(const QString& text, const QString& color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(interface_font(TEXT_POINT_SIZE));
    button->setCursor(Qt::PointingHandCursor);
    // The label doubles as the accessible name, so screen readers announce the button's text.
    button->setAccessibleName(text);
    // The pressed state keeps the colour and adds one pixel of top padding, so the label shifts
    // down as feedback.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; border: none;"
                                         " padding: 6px 12px; }"
                                         "QPushButton:pressed { background-color: %1; padding-top: 7px; }")
                              .arg(color));
    return button;
}

// Lays its buttons out left to right at their full size and starts a new line where the next one would
// not fit: a row of long German labels must never squeeze its buttons below their text.
class WrappingButtonRow : public QLayout {
public:
    WrappingButtonRow(QWidget* parent, int gap) : QLayout(parent), gap_(gap) {
        // No margins, so the wrapped buttons line up with the close button beside the host.
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrappingButtonRow() override {
        // takeAt returns null once the list is empty, which ends the loop. This deletes only the
        // layout items; the buttons are children of the host widget.
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // QList::value yields nullptr for an index out of range, which is what Qt expects past the
    // last item.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    // No expanding direction: the row takes only the space its buttons need.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same placement pass without moving anything, so the host grows taller when the
    // buttons wrap at that width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override {
        // One line when there is room for it.
        int width = 0;
        int height = 0;
        for (const QLayoutItem* item : items_) {
            // The gap is added only before the second and later buttons. Example: hints 100 and 80
            // with gap 8 give width 188.
            width += item->sizeHint().width() + (width > 0 ? gap_ : 0);
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    QSize minimumSize() const override {
        // The widest button: below that one would be cut.
        QSize size;
        for (const QLayoutItem* item : items_) {
            // The largest width and height of any hint; narrower than that, a button would be cut.
            size = size.expandedTo(item->sizeHint());
        }
        return size;
    }

private:
    // Places the items within `rect` (when `apply`) and returns the height they need.
    int arrange(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int line_height = 0;
        for (QLayoutItem* item : items_) {
            const QSize hint = item->sizeHint();
            // Wraps only when the button is not first on its line, so an over-wide button gets a
            // line of its own instead of an empty line above it. Example: width 200, gap 8,
            // buttons 120 and 100: after the first, x = 128, and 128 + 100 > 200, so the second
            // starts a new line at y = line_height + 8.
            if (x > rect.x() && x + hint.width() > rect.x() + rect.width()) {
                x = rect.x();
                y += line_height + gap_;
                line_height = 0;
            }
            if (apply) {
                item->setGeometry(QRect(QPoint(x, y), hint));
            }
            // The trailing gap after the last button only feeds the next wrap test and never
            // reaches the returned height.
            x += hint.width() + gap_;
            line_height = std::max(line_height, hint.height());
        }
        // The bottom of the last line relative to the rect's top; 0 with no buttons.
        return y + line_height - rect.y();
    }

    QList<QLayoutItem*> items_;
    int gap_;
};

} // namespace

QFont interface_font(int point_size) {
    return font_with_fallback(QStringLiteral("Segoe UI"), QFontDatabase::GeneralFont, point_size);
}

QFont monospace_font(int point_size) {
    QFont font = font_with_fallback(QStringLiteral("Consolas"), QFontDatabase::FixedFont, point_size);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Maps a window key to its title and starting size.
TextWindowKind text_window_kind(const QString& key) {
    struct Known {
        const char* key;
        const char* title;
        int width;
        int height;
    };
    static constexpr Known KNOWN[] = {
        {"help", "Merevane Tray - Hilfe zur Bedienung", 760, 560},
        {"release_notes", "Merevane Tray - Release-Hinweise", 800, 560},
        {"info", "Merevane Tray - Info", 720, 500},
        {"feed_health", "Merevane Tray - Feed-Gesundheit", 900, 620},
        {"speech_queue", "Merevane Tray - Vorlese-Warteschlange", 860, 620},
        {"speech_diagnostics", "Merevane Tray - Vorlese-Diagnose", 820, 620},
    };
    for (const Known& known : KNOWN) {
        // The key must match exactly, including case.
        if (key == QLatin1String(known.key)) {
            return {QString::fromUtf8(known.title), QSize(known.width, known.height)};
        }
    }
    // An unknown key gets an empty title and the default size.
    return {QString(), QSize(TEXT_WINDOW_DEFAULT_WIDTH, TEXT_WINDOW_DEFAULT_HEIGHT)};
}

void _set_text_widget_text(QPlainTextEdit* text_area, const QString& text) {
    if (text_area == nullptr) {
        return;
    }
    // Returns quietly for a null widget; the area ends read-only whatever its state before.
    text_area->setReadOnly(false);
    text_area->setPlainText(text);
    text_area->setReadOnly(true);
}

TextWindow::TextWindow(QString key, const QString& title, QSize size,
                       const QList<TextWindowButton>& extra_buttons, QWidget* parent)
    : QWidget(parent, Qt::Window), key_(std::move(key)) {
    // The key goes into the object name, so each window can be told apart by name.
    setObjectName(QStringLiteral("text_window_") + key_);
    setWindowTitle(title);
    resize(size);
    setMinimumSize(TEXT_WINDOW_MIN_WIDTH, TEXT_WINDOW_MIN_HEIGHT);
    setAutoFillBackground(true);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(QLatin1String(WINDOW_BACKGROUND)));
    setPalette(window_palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(WINDOW_PADDING, WINDOW_PADDING, WINDOW_PADDING, WINDOW_PADDING);
    layout->setSpacing(BUTTON_ROW_GAP);

    text_area_ = new QPlainTextEdit(this);
    text_area_->setObjectName(QStringLiteral("text_area"));
    text_area_->setAccessibleName(title);
    text_area_->setReadOnly(true);
    text_area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_area_->setWordWrapMode(QTextOption::WordWrap);
    // Lines wrap at the widget's width, so a horizontal scroll bar is never needed.
    text_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_area_->setFont(interface_font(TEXT_POINT_SIZE));
    text_area_->setFrameShape(QFrame::NoFrame);
    text_area_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %3; }")
            .arg(QLatin1String(TEXT_AREA_BACKGROUND), QLatin1String(TEXT_AREA_FOREGROUND),
                 QLatin1String(TEXT_AREA_BORDER)));
    layout->addWidget(text_area_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(BUTTON_GAP);
    // The extra buttons wrap onto further lines when the window is too narrow for one; "Schließen" keeps
    // the right end of the last line.
    auto* extra_host = new QWidget(this);
    extra_host->setObjectName(QStringLiteral("extra_buttons"));
    QSizePolicy host_policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the outer layout ask WrappingButtonRow how tall the row is at its
    // actual width.
    host_policy.setHeightForWidth(true);
    extra_host->setSizePolicy(host_policy);
    auto* extra_row = new WrappingButtonRow(extra_host, BUTTON_GAP);
    for (const TextWindowButton& entry : extra_buttons) {
        QPushButton* button = flat_colored_button(entry.text, entry.color, extra_host);
        if (entry.action) {
            // The action is copied into the lambda, so it outlives `extra_buttons`; a button
            // without an action does nothing when clicked.
            connect(button, &QPushButton::clicked, this, [action = entry.action] { action(); });
        }
        extra_row->addWidget(button);
        extra_buttons_.append(button);
    }
    // Stretch 1 gives the host all spare width. The close button is bottom-aligned, so it sits
    // level with the last wrapped line.
    buttons->addWidget(extra_host, 1);
    close_button_ = flat_colored_button(QStringLiteral("Schließen"), QLatin1String(CLOSE_BUTTON_COLOR), this);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::hide);
    buttons->addWidget(close_button_, 0, Qt::AlignBottom);
    layout->addLayout(buttons);
}

void TextWindow::set_text(const QString& text) {
    _set_text_widget_text(text_area_, text);
}

QString TextWindow::text() const {
    return text_area_->toPlainText();
}

void TextWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

TextWindowRegistry::~TextWindowRegistry() = default;

TextWindow* TextWindowRegistry::_show_text_window(const QString& key, const QString& title,
                                                  const QString& text, QSize size,
                                                  const QList<TextWindowButton>& extra_buttons) {
    // An existing window keeps the title, size and extra buttons it was created with; later calls
    // change only its text.
    auto found = windows_.find(key);
    if (found == windows_.end()) {
        auto window = std::make_unique<TextWindow>(key, title, size, extra_buttons);
        found = windows_.emplace(key, std::move(window)).first;
    }
    TextWindow* window = found->second.get();
    window->set_text(text);
    show_inside_screen(window);
    // A minimised window is restored, because showing it alone would leave it minimised.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    return window;
}

TextWindow* TextWindowRegistry::show_known(const QString& key, const QString& text,
                                           const QList<TextWindowButton>& extra_buttons) {
    const TextWindowKind kind = text_window_kind(key);
    return _show_text_window(key, kind.title, text, kind.size, extra_buttons);
}

// Null for a key that has never been shown.
TextWindow* TextWindowRegistry::window(const QString& key) const {
    const auto found = windows_.find(key);
    return found == windows_.end() ? nullptr : found->second.get();
}

void TextWindowRegistry::hide_all() {
    for (auto& [key, window] : windows_) {
        // Windows are hidden, not destroyed; they stay in the registry for the next show.
        window->hide();
    }
}

} // namespace merevane::ui
