#pragma once

// The archive tab's frame: the loading text until the archive view is built into it.

#include <QWidget>

namespace merevane::ui {

class ArchiveTab : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveTab(QWidget* parent = nullptr);
    void show_loading();
};

} // namespace merevane::ui
