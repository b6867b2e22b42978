#pragma once

#include <QString>
#include <cstdio>

namespace merevane {

// Console modes write UTF-8 lines to standard output.
inline void print_line(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace merevane
