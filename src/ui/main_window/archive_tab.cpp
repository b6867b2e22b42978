#include "ui/main_window/archive_tab.h"

#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace merevane::ui {

ArchiveTab::ArchiveTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("archiveTab"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    show_loading();
}

void ArchiveTab::show_loading() {
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    QLabel* label = plain_label(QStringLiteral("Lokales Archiv wird geladen..."), this);
    QFont font = interface_font(11);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x47, 0x55, 0x69));
    label->setPalette(palette);
    label->setContentsMargins(14, 16, 14, 16);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    layout->addStretch(1);
}

} // namespace merevane::ui
