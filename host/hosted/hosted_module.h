#pragma once

#include <asio/any_io_executor.hpp>

#include "core/cloud/cloud_config.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"

// The one symbol the runtime looks up in the hosted module: a new document client (gRPC) for
// the configured project, owned by the caller.
extern "C" vx::core::DocumentStore* vx_hosted_document_store(const vx::core::CloudConfig& config,
                                                              vx::core::IdTokenProvider& tokens,
                                                              const asio::any_io_executor& core);

// The module's file name, looked for beside the executable (build tree) and in
// ../lib/velantrix-bridge/ (installed layout), or where VELANTRIX_HOSTED_MODULE says.
inline constexpr const char* kHostedModuleFileName = "libvelantrix-hosted.so";
inline constexpr const char* kHostedModuleEntry = "vx_hosted_document_store";
