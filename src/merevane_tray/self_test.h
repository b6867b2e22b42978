#pragma once

namespace merevane {

// Parser, icon and speech-planning checks on fixed data; prints the first failure or the OK line.
int run_self_test();
// The seen-before rule and the speech text reduction; silent on success.
int run_speech_planning_self_test();

} // namespace merevane
