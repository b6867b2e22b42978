#pragma once

#include "rss_service/fetch.h"

#include <QString>
#include <functional>

namespace merevane {

// The whole time one feed of the one-off check may take, the HTTPS retry included: the per-request
// timeout only bounds each wait for data, so a server that trickles its answer would hold it for ever.
inline constexpr int CHECK_ONCE_FETCH_DEADLINE_SECONDS = 60;

struct CheckOnceOptions {
    // The settings' data folder; empty: the per-user data folder.
    QString data_dir;
    // The delivered feed list used when the settings hold no feed; empty: "feeds.json" of the resources.
    QString default_feeds_path;
    int fetch_timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS;
    int fetch_deadline_seconds = CHECK_ONCE_FETCH_DEADLINE_SECONDS;
    // Receives each line of standard output and of standard error; empty: the process's streams.
    std::function<void(const QString&)> print;
    std::function<void(const QString&)> print_error;
};

// Fetches every enabled feed once and prints the result and the newest `limit` headlines. Returns 1
// when every fetched feed failed, or when the settings hold no feed and the delivered list is missing
// or broken; otherwise 0.
int run_check_once(int limit = 10, const CheckOnceOptions& options = {});

} // namespace merevane
