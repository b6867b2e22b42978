/*
 * Exercises the logging module and reads its output back from disk. The rotating file logger
 * writes lines of the form time | level | thread | message, puts a byte-order mark only at the
 * start of a file it creates, rotates into numbered backups, and falls back to a file named with
 * the process id when the primary cannot be opened. Each LoggerFileTest case gets its own
 * temporary folder and releases the logger before reading the file. Further tests cover thread
 * names, the folder chosen from APPDATA, and the one logger that get_logger returns.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace merevane {
namespace {

// Byte-order mark; expected at offset 0 of each file the logger creates and nowhere else.
const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");

// Returns an empty array when the file cannot be opened, so a missing file reads like an empty
// one.
QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The text lines of a log file, without its byte-order mark.
QStringList log_lines(const QString& path) {
    QByteArray bytes = read_all(path);
    if (bytes.startsWith(BOM)) {
        bytes.remove(0, BOM.size());
    }
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    // Each record ends with a newline, so splitting leaves an empty last element. For example,
    // "a\nb\n" splits into three elements and two are kept, and an empty file gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The thread group cannot hold "|", so it ends at the first separator after the level, and the
// message keeps any later " | " of its own.
const QRegularExpression LINE_PATTERN(
    QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) \| (INFO|WARNING|ERROR) \| ([^|]+) \| (.*)$)"));

struct ParsedLine {
    QString time;
    QString level;
    QString thread;
    QString message;
};

// Gives nullopt for lines without timestamp and level, such as the trace lines after an error.
std::optional<ParsedLine> parse_line(const QString& line) {
    const auto match = LINE_PATTERN.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return ParsedLine{match.captured(1), match.captured(2), match.captured(3), match.captured(4)};
}

class LoggerFileTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("merevane-tray.log")); }
    // No fallback file here. EXPECT is used rather than ASSERT because gtest's ASSERT macros need
    // a function returning void; the error text is printed on failure.
    std::unique_ptr<Logger> open() {
        QString error;
        auto logger = make_rotating_file_logger(path(), &error);
        EXPECT_NE(logger, nullptr) << error.toStdString();
        return logger;
    }

    QTemporaryDir dir_;
};

TEST_F(LoggerFileTest, LinesHaveTimeLevelThreadAndMessage) {
    auto logger = open();
    logger->info(QStringLiteral("RSS-Prüfung beendet | meldungen=12 | neu=3 | fehler=0"));
    logger->warning(QStringLiteral("Feed langsam | name=Tagesschau"));
    logger->error(QStringLiteral("Abruf fehlgeschlagen | feed=Ä"), QStringLiteral("Traceback\n  Zeile 2"));
    logger.reset();

    const QByteArray bytes = read_all(path());
    ASSERT_TRUE(bytes.startsWith(BOM));
    const QStringList lines = log_lines(path());
    ASSERT_EQ(lines.size(), 5);

    struct Expected {
        QString level;
        QString message;
    };
    const std::vector<Expected> expected = {
        {QStringLiteral("INFO"), QStringLiteral("RSS-Prüfung beendet | meldungen=12 | neu=3 | fehler=0")},
        {QStringLiteral("WARNING"), QStringLiteral("Feed langsam | name=Tagesschau")},
        {QStringLiteral("ERROR"), QStringLiteral("Abruf fehlgeschlagen | feed=Ä")},
    };
    for (size_t index = 0; index < expected.size(); ++index) {
        const auto parsed = parse_line(lines[static_cast<qsizetype>(index)]);
        ASSERT_TRUE(parsed.has_value()) << lines[static_cast<qsizetype>(index)].toStdString();
        EXPECT_EQ(parsed->level, expected[index].level);
        // No name is set in this test; the test thread is expected to appear as MainThread.
        EXPECT_EQ(parsed->thread, QStringLiteral("MainThread"));
        EXPECT_EQ(parsed->message, expected[index].message);
        // The regex checks only digit counts; parsing also rejects values such as month 13.
        EXPECT_TRUE(QDateTime::fromString(parsed->time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    }
    // The trace follows the error's line as it was given.
    EXPECT_EQ(lines[3], QStringLiteral("Traceback"));
    EXPECT_EQ(lines[4], QStringLiteral("  Zeile 2"));
}

// Called inside a catch block; the record is expected to be followed by the exception's what()
// text on a line of its own.
TEST_F(LoggerFileTest, ExceptionLogsErrorWithTheErrorText) {
    auto logger = open();
    try {
        throw std::runtime_error("Datei kaputt");
    } catch (...) {
        logger->exception(QStringLiteral("Speichern fehlgeschlagen | datei=settings.json"));
    }
    logger.reset();
    const QStringList lines = log_lines(path());
    ASSERT_EQ(lines.size(), 2);
    const auto parsed = parse_line(lines[0]);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->level, QStringLiteral("ERROR"));
    EXPECT_EQ(parsed->message, QStringLiteral("Speichern fehlgeschlagen | datei=settings.json"));
    EXPECT_EQ(lines[1], QStringLiteral("Datei kaputt"));
}

// Each iteration's logger is destroyed at the end of the loop body, so the file is opened three
// times but created only once.
TEST_F(LoggerFileTest, ByteOrderMarkOnlyAtTheStartOfANewFile) {
    for (int run = 0; run < 3; ++run) {
        auto logger = open();
        logger->info(QStringLiteral("Lauf | nummer=%1").arg(run));
    }
    const QByteArray bytes = read_all(path());
    EXPECT_TRUE(bytes.startsWith(BOM));
    EXPECT_EQ(bytes.count(BOM), 1);
    EXPECT_EQ(log_lines(path()).size(), 3);
}

// Created here without a mark; the logger only appends, and the mark belongs to files the logger
// creates itself.
TEST_F(LoggerFileTest, AppendingToAFileWithoutMarkAddsNone) {
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("2026-01-01 00:00:00 | INFO | MainThread | alt\n");
    }
    open()->info(QStringLiteral("neu"));
    const QByteArray bytes = read_all(path());
    EXPECT_FALSE(bytes.contains(BOM));
    EXPECT_EQ(log_lines(path()).size(), 2);
}

// Records carry their sequence number, so the order across the backups can be checked.
TEST_F(LoggerFileTest, RotatesBeforeTheLimitAndKeepsFiveBackupsNewestFirst) {
    const QString padding(9000, u'x');
    // Each record is a little over 9000 bytes, so with this integer division a file fills before
    // it holds records_per_file records. For a limit of 45000 this gives 5, and five such records
    // pass the limit.
    const int records_per_file = static_cast<int>(LOG_MAX_BYTES / 9000);
    // This writes more than the primary plus LOG_BACKUP_COUNT backups can hold, so the oldest
    // records must be dropped.
    const int total = records_per_file * (LOG_BACKUP_COUNT + 3);
    {
        auto logger = open();
        for (int sequence = 0; sequence < total; ++sequence) {
            logger->info(QStringLiteral("Eintrag | nummer=%1 | fuellung=%2").arg(sequence).arg(padding));
        }
    }

    auto sequences = [](const QString& file) {
        std::vector<int> numbers;
        const QRegularExpression number(QStringLiteral("nummer=(\\d+)"));
        for (const QString& line : log_lines(file)) {
            const auto parsed = parse_line(line);
            EXPECT_TRUE(parsed.has_value());
            numbers.push_back(number.match(line).captured(1).toInt());
        }
        return numbers;
    };

    QStringList files = {path()};
    for (int index = 1; index <= LOG_BACKUP_COUNT; ++index) {
        files << path() + u'.' + QString::number(index);
    }
    EXPECT_FALSE(QFile::exists(path() + u'.' + QString::number(LOG_BACKUP_COUNT + 1)));

    // Walks back from the newest record: a file's last number plus one must equal the first number
    // of the newer file checked before it. With total 48 and the primary holding 40 to 47, .1 must
    // end at 39.
    int newer_first = total;
    for (const QString& file : files) {
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
        // Strictly below the limit: rotation happens before a file would reach LOG_MAX_BYTES.
        EXPECT_LT(QFileInfo(file).size(), LOG_MAX_BYTES) << file.toStdString();
        EXPECT_TRUE(read_all(file).startsWith(BOM)) << file.toStdString();
        const auto numbers = sequences(file);
        ASSERT_FALSE(numbers.empty());
        // Within a file in order, and every file older than the one before it.
        for (size_t index = 1; index < numbers.size(); ++index) {
            EXPECT_EQ(numbers[index], numbers[index - 1] + 1);
        }
        EXPECT_EQ(numbers.back() + 1, newer_first) << file.toStdString();
        newer_first = numbers.front();
    }
    EXPECT_EQ(sequences(path()).back(), total - 1);
    // The oldest records went with the deleted backups.
    EXPECT_GT(newer_first, 0);
}

// The pre-written file has 3 + (LOG_MAX_BYTES - 10) + 1 = LOG_MAX_BYTES - 6 bytes, and a new
// logger is expected to rotate it before writing.
TEST_F(LoggerFileTest, FullFileIsRotatedByTheNextProcessToo) {
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(BOM + QByteArray(LOG_MAX_BYTES - 10, 'a') + '\n');
    }
    open()->info(QStringLiteral("nach der Drehung"));
    // Exactly the pre-written size: the old file was moved unchanged and the new record went only
    // into the fresh primary.
    EXPECT_EQ(QFileInfo(path() + QStringLiteral(".1")).size(), LOG_MAX_BYTES - 10 + 3 + 1);
    const QStringList lines = log_lines(path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(parse_line(lines[0])->message, QStringLiteral("nach der Drehung"));
}

TEST_F(LoggerFileTest, FallbackFileStartsWithTheWarningWhenThePrimaryCannotBeOpened) {
    // A folder where the file should be: even root cannot open it for writing.
    ASSERT_TRUE(QDir().mkpath(path()));
    // open_logger, unlike make_rotating_file_logger, falls back to a file named with the process
    // id in the same folder.
    auto logger = open_logger(path());
    const QString fallback =
        dir_.filePath(QStringLiteral("merevane-tray-%1.log").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(logger->file_path(), fallback);
    logger->info(QStringLiteral("danach"));
    logger.reset();

    EXPECT_TRUE(read_all(fallback).startsWith(BOM));
    const QStringList lines = log_lines(fallback);
    ASSERT_EQ(lines.size(), 2);
    const auto first = parse_line(lines[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->level, QStringLiteral("WARNING"));
    EXPECT_TRUE(first->message.startsWith(
        QStringLiteral(
            "Primaere Logdatei ist gesperrt; Ersatz-Logdatei aktiv | primaer=%1 | ersatz=%2 | fehler=")
            .arg(path(), fallback)))
        << first->message.toStdString();
    // 7 is the length of "fehler="; some text must follow it, so the error text is not empty.
    EXPECT_GT(first->message.size(), first->message.indexOf(QStringLiteral("fehler=")) + 7);
    EXPECT_EQ(parse_line(lines[1])->message, QStringLiteral("danach"));
}

// The folder fehlt does not exist, so no file can be created in it. open_logger still returns a
// logger, with an empty path, that accepts records, while make_rotating_file_logger returns
// nullptr.
TEST_F(LoggerFileTest, NeitherFileOpensGivesALoggerThatDiscards) {
    auto logger = open_logger(dir_.filePath(QStringLiteral("fehlt/merevane-tray.log")));
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(logger->file_path().isEmpty());
    logger->error(QStringLiteral("geht ins Leere"));
    EXPECT_EQ(make_rotating_file_logger(dir_.filePath(QStringLiteral("fehlt/x.log"))), nullptr);
}

// 1200 records from four threads, each with 200 two-byte characters. Every line must parse whole,
// so no record may be split or mixed with another.
TEST_F(LoggerFileTest, ThreadNamesAndWholeLinesFromManyThreads) {
    auto logger = open();
    const int threads = 4;
    const int records = 300;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < threads; ++worker) {
        workers.emplace_back([&logger, worker] {
            set_current_thread_name(QStringLiteral("MerevaneFeedFetch-Quelle %1").arg(worker));
            for (int record = 0; record < records; ++record) {
                logger->info(
                    QStringLiteral("Abruf | nummer=%1 | text=%2").arg(record).arg(QString(200, u'ü')));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    logger.reset();

    const QStringList lines = log_lines(path());
    ASSERT_EQ(lines.size(), threads * records);
    std::vector<int> counts(threads, 0);
    for (const QString& line : lines) {
        const auto parsed = parse_line(line);
        ASSERT_TRUE(parsed.has_value()) << line.toStdString();
        ASSERT_TRUE(parsed->thread.startsWith(QStringLiteral("MerevaneFeedFetch-Quelle ")));
        // mid(25) skips the 25 characters of "MerevaneFeedFetch-Quelle ", leaving the worker
        // index.
        ++counts[static_cast<size_t>(parsed->thread.mid(25).toInt())];
    }
    for (int count : counts) {
        EXPECT_EQ(count, records);
    }
}

#ifdef Q_OS_LINUX
// trimmed() drops the trailing newline; a file that cannot be opened gives an empty string.
QString kernel_thread_name(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// ps, top and pgrep find the program by its main thread's kernel name; log lines use the program's own.
TEST(ThreadNames, TheMainThreadKeepsTheProcessNameWhileWorkersAreNamedForTheDebugger) {
    const QString process_name = kernel_thread_name(QStringLiteral("/proc/self/comm"));
    ASSERT_FALSE(process_name.isEmpty());
    // Renaming the main thread changes its log name but, as checked next, not the kernel name that
    // process tools see.
    set_current_thread_name(QStringLiteral("MainThread"));
    EXPECT_EQ(current_thread_name(), QStringLiteral("MainThread"));
    EXPECT_EQ(kernel_thread_name(QStringLiteral("/proc/self/comm")), process_name);

    QString worker_log_name;
    QString worker_kernel_name;
    // The 28-character name stays whole for log lines, but the kernel keeps only its first 15
    // bytes, as the last check expects.
    std::thread worker([&] {
        set_current_thread_name(QStringLiteral("MerevaneFeedFetch-Tagesschau"));
        worker_log_name = current_thread_name();
        worker_kernel_name = kernel_thread_name(QStringLiteral("/proc/thread-self/comm"));
    });
    worker.join();
    EXPECT_EQ(worker_log_name, QStringLiteral("MerevaneFeedFetch-Tagesschau"));
    EXPECT_EQ(worker_kernel_name, QStringLiteral("MerevaneFeedFet"));
}
#endif

// Restores APPDATA when a test changed it.
class AppDataGuard {
public:
    // Saves APPDATA now and writes it back on destruction.
    AppDataGuard() : saved_(qgetenv("APPDATA")) {}
    ~AppDataGuard() { qputenv("APPDATA", saved_); }

private:
    QByteArray saved_;
};

TEST(LogFolder, FollowsAppDataElseTheHomeFolder) {
    AppDataGuard guard;
    QTemporaryDir appdata;
    const QString home = QDir::homePath();
    // A value sets APPDATA, an empty array sets it empty, and nullopt removes it. Empty and unset
    // are expected to give the same folder under the home folder.
    struct Case {
        const char* label;
        std::optional<QByteArray> appdata;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"set", appdata.path().toUtf8(), appdata.filePath(QStringLiteral("merevane-tray/logs"))},
        {"empty", QByteArray(), QDir(home).filePath(QStringLiteral(".merevane-tray/logs"))},
        {"unset", std::nullopt, QDir(home).filePath(QStringLiteral(".merevane-tray/logs"))},
    };
    for (const Case& test : cases) {
        if (test.appdata) {
            qputenv("APPDATA", *test.appdata);
        } else {
            qunsetenv("APPDATA");
        }
        EXPECT_EQ(QDir::cleanPath(log_dir()), QDir::cleanPath(test.expected)) << test.label;
        EXPECT_TRUE(QFileInfo(test.expected).isDir()) << test.label;
        EXPECT_EQ(QDir::cleanPath(log_file_path()),
                  QDir::cleanPath(QDir(test.expected).filePath(QStringLiteral("merevane-tray.log"))))
            << test.label;
    }
}

TEST(GetLogger, IsOneLoggerWritingToTheLogFile) {
    Logger& first = get_logger();
    Logger& second = get_logger();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.file_path(), log_file_path());
    EXPECT_EQ(current_log_file_path(), log_file_path());
    first.info(QStringLiteral("Start | test=True"));
    const QStringList lines = log_lines(log_file_path());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(parse_line(lines.last())->message, QStringLiteral("Start | test=True"));
}

// The path the windows show is the file records go to. Run in a fresh child process, whose logger is
// first opened here, with a folder standing where the primary file should be.
TEST(GetLogger, ThePathShownIsTheFallbackFileWhileThatIsWritten) {
    // The threadsafe style runs the death test in a newly started copy of the binary, so
    // get_logger is first called inside the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child puts a folder where the primary file goes and prints the current path for the
    // stderr regex. It exits 0 only when get_logger and current_log_file_path both report the
    // fallback named with the process id.
    EXPECT_EXIT(
        {
            QDir().mkpath(log_file_path());
            const QString fallback = QDir(log_dir()).filePath(
                QStringLiteral("merevane-tray-%1.log").arg(QCoreApplication::applicationPid()));
            const bool ok = get_logger().file_path() == fallback && current_log_file_path() == fallback;
            std::fputs(qPrintable(current_log_file_path() + u'\n'), stderr);
            QDir(qEnvironmentVariable("APPDATA")).removeRecursively();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "merevane-tray-[0-9]+\\.log");
}

} // namespace
} // namespace merevane
