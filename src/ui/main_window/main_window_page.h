#pragma once

// What the main window needs from a tab page that another module builds (the feeds tab): the widget,
// the steps of the lazy load chain and of the refresh after a check, and the page's share of the window
// state. The window owns the widget through Qt's parent chain; the page object lives as long as it.

#include <functional>

class QWidget;

namespace merevane {

struct AppSettings;

class MainWindowPage {
public:
    virtual ~MainWindowPage() = default;

    // The page's top widget; the window puts it into its tab.
    virtual QWidget* widget() = 0;

    // Load chain: builds or refills the page's content from the application's state. The window calls it
    // once per load chain, also while hidden.
    virtual void fill() = 0;
    // The load chain's fill in two parts that the window runs one event-loop turn apart, so that neither
    // holds the UI thread long; together they do what `fill` does. By default all of it comes first.
    virtual void fill_first() { fill(); }
    virtual void fill_rest() {}

    // After a check or another change of the feeds: refresh what is shown, keeping the user's selection,
    // scroll position and any text being typed.
    virtual void refresh() = 0;

    // The count in the page's tab title (the feeds tab: the feeds that pass its filters); -1 when the
    // page cannot tell yet.
    virtual int title_count() const = 0;

    // Writes the page's share of the window state (filters, sort, columns, widths, divider) into the record.
    virtual void collect_ui_state(AppSettings& settings) const = 0;

    // Set by the window: the page calls it after every change of a count shown in the tab titles.
    std::function<void()> titles_changed;
};

} // namespace merevane
