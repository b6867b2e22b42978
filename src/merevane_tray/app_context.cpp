/*
 * Implements the shared context: the constructor loads the settings record through the store,
 * save_settings records each attempt and its failure reason, and dispatch sends each queued UI
 * message either to the callback posted with it or to the handler registered for its kind.
 * Failures in callbacks, handlers, guarded steps and dialogs are logged and not passed on, so the
 * caller goes on. open_modal_dialog and run_modal_dialog share the busy flag that drops a second
 * dialog request.
 */
#include "merevane_tray/app_context.h"

#include "app_logging/app_logging.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

#include <QScopeGuard>
#include <QTimer>
#include <exception>

namespace merevane {

AppContext::AppContext(const QString& data_dir, CheckTimings timings_in)
    : store(data_dir), timings(std::move(timings_in)) {
    settings = store.load();
}

AppContext::~AppContext() = default;

bool AppContext::save_settings() {
    // Counted before the attempt, so failed saves count too.
    ++settings_saves;
    try {
        store.save(settings);
    } catch (const std::exception& error) {
        last_settings_save_error = QString::fromUtf8(error.what());
        get_logger().error(QStringLiteral("Einstellungen konnten nicht gespeichert werden | fehler=%1")
                               .arg(last_settings_save_error));
        return false;
    }
    // A successful save drops the reason of an earlier failure.
    last_settings_save_error.clear();
    return true;
}

QString AppContext::settings_warning() const {
    return store.read_failed() ? QString::fromUtf8(SETTINGS_UNREADABLE_WARNING) : QString();
}

void AppContext::call_ui(std::function<void()> operation) {
    ui_queue->post(QStringLiteral("ui_callback"), std::move(operation));
}

void AppContext::register_ui_handler(const QString& kind, UiHandler handler) {
    ui_handlers_.insert(kind, std::move(handler));
}

void AppContext::dispatch(const UiMessage& message) const {
    const QString& kind = message.kind;
    try {
        if (kind == QLatin1String("ui_callback")) {
            // A payload of any other type is ignored without a log entry.
            if (const auto* operation = std::any_cast<std::function<void()>>(&message.payload)) {
                // A failing callback gets its own log message; the outer catch covers the
                // registered handlers.
                try {
                    (*operation)();
                } catch (...) {
                    get_logger().exception(QStringLiteral("Tray-Aktion konnte nicht ausgefuehrt werden"));
                }
            }
            return;
        }
        // Kinds of windows and services that are not part of this build are taken and ignored.
        if (const auto handler = ui_handlers_.constFind(kind); handler != ui_handlers_.constEnd()) {
            (*handler)(message.payload);
        }
    } catch (...) {
        get_logger().exception(
            QStringLiteral("UI-Nachricht konnte nicht verarbeitet werden | art=%1").arg(kind));
    }
}

void AppContext::guarded(const char* step, const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        get_logger().exception(
            QStringLiteral("Schritt fehlgeschlagen | schritt=%1").arg(QLatin1String(step)));
    }
}

void AppContext::open_modal_dialog(const std::function<void()>& dialog) {
    if (modal_dialog_busy_) {
        return;
    }
    // Set before the dialog runs or the timer is armed, so every request in between is dropped.
    modal_dialog_busy_ = true;
    if (!draining) {
        run_modal_dialog(dialog);
        return;
    }
    // The user's think time is no stall of the UI thread, and the queue goes on being drained while the
    // dialog waits: open it once this drain is over.
    QTimer::singleShot(0, this, [this, dialog] {
        // Quitting began between the request and the timer: the flag is reset and the dialog is
        // never shown.
        if (quitting) {
            modal_dialog_busy_ = false;
            return;
        }
        run_modal_dialog(dialog);
    });
}

void AppContext::run_modal_dialog(const std::function<void()>& dialog) {
    // Clears the busy flag once the dialog has returned, also after a failure that guarded logged.
    const auto reset = qScopeGuard([this] { modal_dialog_busy_ = false; });
    guarded("dialog", dialog);
}

ui::TextWindowRegistry& AppContext::text_window_registry() {
    // Built on the first call; later calls return the same registry.
    if (!text_windows) {
        text_windows = std::make_unique<ui::TextWindowRegistry>();
    }
    return *text_windows;
}

} // namespace merevane
