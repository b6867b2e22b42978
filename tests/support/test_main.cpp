/*
 * Moves every data and configuration location into a temporary folder, then creates the Qt
 * application object the tests need and runs them.
 */
#include <QCoreApplication>
#include <QTemporaryDir>
#ifdef MEREVANE_TEST_WITH_GUI
#include <QApplication>
#endif

#include <gtest/gtest.h>
#include <memory>

// Every test run writes into its own temporary data folder, never into the user's.
int main(int argc, char** argv) {
    // The folder is deleted when main returns, after all tests have run.
    QTemporaryDir data_root;
    qputenv("APPDATA", data_root.path().toUtf8());
    qputenv("HOME", data_root.path().toUtf8());
    // Set before any application object exists, so Qt's settings and standard paths pick these up.
    qputenv("XDG_CONFIG_HOME", (data_root.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (data_root.path() + QStringLiteral("/xdg")).toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
#ifdef MEREVANE_TEST_WITH_GUI
    // A platform chosen by the caller is kept; otherwise GUI tests run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app = std::make_unique<QApplication>(argc, argv);
#else
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
