#pragma once

namespace merevane {

// Fetches every enabled feed once and prints the result and the newest `limit` headlines.
int run_check_once(int limit = 10);

} // namespace merevane
