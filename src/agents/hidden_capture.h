#pragma once
// How detection runs a helper program: arguments as given, no shell, input closed, both
// outputs drained, bounded by a time-out. Only the output matters to the parsers.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::agents {

inline constexpr std::chrono::milliseconds kHelperTimeout{15000};

// The program's standard output as UTF-8 (invalid sequences replaced); empty when it
// cannot be started. The exit status is ignored; on time-out the output read so far.
std::string run_hidden_capture(std::string_view program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = kHelperTimeout);

}  // namespace palimar::agents
