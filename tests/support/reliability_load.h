#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vx::test {

// The reliability tests run short in every test run; VX_RELIABILITY_LONG=1 (scripts/test.sh
// --long) gives them their full load.
bool long_form();
// `short_load` in the short form, `long_load` in the long one.
int load(int short_load, int long_load);

// One line of the reliability report on stdout (collected by scripts/test.sh --long):
// test | load | faults injected | lost / doubled / corrupted | time.
void report_line(const std::string& test, const std::string& load, const std::string& faults, int lost, int doubled,
                 int corrupted, std::chrono::steady_clock::duration time, const std::string& note = "");

}  // namespace vx::test
