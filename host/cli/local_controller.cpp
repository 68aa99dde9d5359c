#include "host/cli/local_controller.h"

namespace vx::cli {

LocalController::LocalController(bool withImports)
    : bridge_(std::make_unique<host::BridgeServices>(runtime_, host_.ports(), settings_, withImports)) {
  runtime_.start();
}

LocalController::~LocalController() {
  // The controller goes only after the core thread has ended.
  runtime_.stop();
  bridge_.reset();
}

}  // namespace vx::cli
