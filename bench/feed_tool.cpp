// Parses feed files from disk with parse_feed.
//
//   feed_tool --json [--name N] [--url U] [--category C] [--language L] [--fetch-time ISO] FILE...
//       one JSON object per headline and line, or {"error": "..."} for a file that cannot be read
//   feed_tool --bench N FILE|DIR...
//       parses every file N times and prints files, items, MB/s and items/s, one figure per line

#include "json_io/json_io.h"
#include "rss_service/dates.h"
#include "rss_service/parse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <ctime>

using namespace merevane;

namespace {

// A file's path and its whole contents. All files are read before any parsing, so benchmark rounds
// time parse_feed and not the disk.
struct Input {
    QString path;
    QByteArray payload;
};

// CPU seconds used by this thread alone, from the POSIX CLOCK_THREAD_CPUTIME_ID clock. Time the
// thread spends waiting for a core is not counted.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Writes the bytes as they are and adds a newline. Because no printf format is involved, a '%'
// inside headline text comes out unchanged.
void write_line(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
}

int usage() {
    std::fputs("usage: feed_tool (--json | --bench N) [--name N] [--url U] [--category C] [--language L]\n"
               "                 [--fetch-time ISO] FILE|DIR...\n",
               stderr);
    // Exit status 2 marks a bad command line, kept apart from status 1, which print_json uses when
    // a feed fails to parse.
    return 2;
}

// Directories stand for the feed files they hold, in name order.
QStringList expand_paths(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Anything that is not a directory, including a path that does not exist, is kept as
        // given; read_inputs reports it later.
        if (!info.isDir()) {
            files.append(path);
            continue;
        }
        const QDir dir(path);
        // Only regular files with these four extensions are taken, and subdirectories are not
        // entered. QDir::Name sorts them, so the output order repeats from run to run.
        const QStringList names = dir.entryList({QStringLiteral("*.xml"), QStringLiteral("*.atom"),
                                                 QStringLiteral("*.rdf"), QStringLiteral("*.rss")},
                                                QDir::Files, QDir::Name);
        for (const QString& name : names) {
            files.append(dir.filePath(name));
        }
    }
    return files;
}

// Stops at the first unreadable file and returns false with inputs partly filled. main then exits
// with 2 before anything is parsed.
bool read_inputs(const QStringList& files, QList<Input>& inputs) {
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "feed_tool: cannot read %s\n", qPrintable(path));
            return false;
        }
        inputs.append({path, file.readAll()});
    }
    return true;
}

// Each file gets its own rapidjson document, so the allocator memory for one file's headlines is
// released before the next file.
int print_json(const QList<Input>& inputs, const FeedConfig& feed, const QDateTime& fetch_time) {
    int failures = 0;
    for (const Input& input : inputs) {
        json::Document document;
        auto& allocator = document.GetAllocator();
        try {
            // parse_feed returns its whole list before the first line is written, so a file that
            // throws produces only its error line.
            for (const Headline& headline : parse_feed(input.payload, feed, fetch_time)) {
                write_line(json::to_compact_bytes(headline.as_dict(allocator)));
            }
        } catch (const FeedError& error) {
            json::Value object(rapidjson::kObjectType);
            json::add_member(object, "error", json::string_value(error.message(), allocator), allocator);
            write_line(json::to_compact_bytes(object));
            ++failures;
        }
    }
    // Returns 1 when any file failed, even if other files printed headlines.
    return failures == 0 ? 0 : 1;
}

// main only passes rounds of 1 or more, so the per-round divisions below never divide by zero.
int run_bench(const QList<Input>& inputs, const FeedConfig& feed, const QDateTime& fetch_time, int rounds) {
    // Bytes for one round; the megabyte figure below multiplies them by rounds.
    qint64 bytes = 0;
    for (const Input& input : inputs) {
        bytes += input.payload.size();
    }
    qint64 items = 0;
    qint64 errors = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    // Every file is parsed in every round. A file that throws adds one error per round, so 3
    // rounds give 3 errors, which the printout divides back to 1.
    for (int round = 0; round < rounds; ++round) {
        for (const Input& input : inputs) {
            try {
                items += parse_feed(input.payload, feed, fetch_time).size();
            } catch (const FeedError&) {
                ++errors;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_start;
    // Decimal megabytes over all rounds: 2,000,000 bytes parsed in 10 rounds count as 20 MB.
    const double megabytes = static_cast<double>(bytes) * rounds / 1e6;
    std::printf("files: %lld\n", static_cast<long long>(inputs.size()));
    std::printf("bytes: %lld\n", static_cast<long long>(bytes));
    // items and errors are totals over all rounds, and dividing by rounds gives the count for one
    // round.
    std::printf("items: %lld\n", static_cast<long long>(items / rounds));
    std::printf("errors: %lld\n", static_cast<long long>(errors / rounds));
    // A zero duration prints 0 instead of dividing by zero.
    std::printf("parse_feed: %.1f MB/s\n", seconds > 0 ? megabytes / seconds : 0.0);
    std::printf("parse_feed: %.0f items/s\n", seconds > 0 ? static_cast<double>(items) / seconds : 0.0);
    // On a busy machine the wall clock also counts time spent waiting for a core.
    std::printf("parse_feed (CPU time): %.1f MB/s\n", cpu_seconds > 0 ? megabytes / cpu_seconds : 0.0);
    std::printf("parse_feed (CPU time): %.0f items/s\n",
                cpu_seconds > 0 ? static_cast<double>(items) / cpu_seconds : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The defaults of the FeedConfig that every headline is attributed to. Each option below
    // replaces one field.
    FeedConfig feed{QStringLiteral("Feed"), QStringLiteral("https://feeds.test.example/feed.xml"),
                    QStringLiteral("Wissenschaft"), QStringLiteral("de")};
    // Stays invalid unless --fetch-time is given, and is passed to parse_feed either way.
    QDateTime fetch_time;
    bool json_mode = false;
    int rounds = 0;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // An option that needs a value but comes last fails this check, falls through to the "--"
        // branch and gives the usage message.
        const bool has_value = i + 1 < args.size();
        if (arg == QLatin1String("--json")) {
            json_mode = true;
        } else if (arg == QLatin1String("--bench") && has_value) {
            bool ok = false;
            // ++i consumes the value, so it is not also taken as a path.
            rounds = args.at(++i).toInt(&ok);
            if (!ok || rounds < 1) {
                return usage();
            }
        } else if (arg == QLatin1String("--name") && has_value) {
            feed.name = args.at(++i);
        } else if (arg == QLatin1String("--url") && has_value) {
            feed.url = args.at(++i);
        } else if (arg == QLatin1String("--category") && has_value) {
            feed.category = args.at(++i);
        } else if (arg == QLatin1String("--language") && has_value) {
            feed.language = args.at(++i);
        } else if (arg == QLatin1String("--fetch-time") && has_value) {
            fetch_time = parse_iso_datetime(args.at(++i));
            if (!fetch_time.isValid()) {
                return usage();
            }
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage();
        } else {
            paths.append(arg);
        }
    }
    // Exactly one mode is required. Giving both --json and --bench, or neither, is a usage error,
    // and so is a command line with no paths.
    if (json_mode == (rounds > 0) || paths.isEmpty()) {
        return usage();
    }
    QList<Input> inputs;
    if (!read_inputs(expand_paths(paths), inputs)) {
        return 2;
    }
    // print_json returns 0 or 1; run_bench always returns 0.
    return json_mode ? print_json(inputs, feed, fetch_time) : run_bench(inputs, feed, fetch_time, rounds);
}
