#pragma once

#include <string>
#include <vector>

namespace vx::cli {

// Each subcommand gets the arguments after its own name and returns the process exit code:
// 0 success, 1 the operation failed (message on stderr), 2 wrong usage; `status` answers 3 when
// the bridge is not doing its job (not paired, not watching, not running).
inline constexpr int kStatusNotWorking = 3;
using Args = std::vector<std::string>;

int run_invoke(const Args& args);
int run_config(const Args& args);
int run_watch(const Args& args);
int run_api(const Args& args);
int run_gdt(const Args& args);
int run_pair(const Args& args);
int run_unpair(const Args& args);
int run_status(const Args& args);
int run_log(const Args& args);
int run_signin(const Args& args);
int run_signout(const Args& args);
int run_import(const Args& args);
int run_diagnose(const Args& args);

// Prints a usage error in German and returns 2.
int usage_error(const std::string& message);

}  // namespace vx::cli
