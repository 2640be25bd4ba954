#pragma once
// How long a test waits for another process or thread to reach a step.

#include <chrono>

namespace skiv::test_support {

// CI shares its machines at load 10-40, where a prompt answer can still take seconds: only an
// answer that never comes should reach this bound.
inline constexpr std::chrono::milliseconds answer_bound{30000};

}  // namespace skiv::test_support
