#include "host/cli/local_controller.h"

namespace vx::cli {

LocalController::LocalController(bool withImports)
    : commands_(host::make_host_commands(state_)),
      port_(commands_, executor_),
      host_(port_, runtime_.executor()),
      bridge_(std::make_unique<host::BridgeServices>(runtime_, host_, settings_, withImports)) {
  runtime_.start();
}

LocalController::~LocalController() {
  // The controller goes only after the core thread has ended.
  runtime_.stop();
  bridge_.reset();
}

}  // namespace vx::cli
