#pragma once

#include <memory>

#include "core/app/app_controller.h"
#include "core/app/launch_at_login.h"
#include "core/cloud/cloud_services.h"
#include "core/crypto/credential_store.h"
#include "core/crypto/practice_key.h"
#include "core/ports/ports.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"
#include "host/app/workstation.h"
#include "host/files/file_attachment_source.h"

namespace vx::host {

// The bridge's HTTP client settings: the defaults, except that VELANTRIX_HTTP_TIME_LIMIT
// (whole seconds, 1 to 3600) sets how long a silent peer may hold a transfer and how long a
// request may take in all (60 s each by default) — for a technician on a slow link, and for
// tests of a stalling backend.
core::HttpClientOptions bridge_http_options();

// The largest attachment an import takes, in MB: VELANTRIX_MAX_ATTACHMENT_MB (whole MB, 1 to
// 1048576) or 512.
std::uint64_t bridge_max_attachment_mb();

// The controller with the services every bridge mode gives it: the settings store it is handed,
// the system's credential store for practice keys and sign-in tokens, the hosted services of the
// deployment's project (stand-ins reporting "not configured" without one), the practice backend
// over the bridge's HTTP client, and this user's autostart entry of the window. Construct it
// before the core thread runs
// anything of it; destroy it after the core thread has ended.
class BridgeServices {
 public:
  // `runLoops`: the watcher, session feed and heartbeat follow the controller's state (a running
  // bridge); without it the controller only acts on the stores (a one-shot CLI command).
  BridgeServices(core::CoreRuntime& runtime, core::Ports host, core::StorageLike& settings, bool runLoops);
  core::App& app() { return app_; }

 private:
  std::unique_ptr<core::CredentialStore> credentials_;
  core::PracticeKeys keys_;
  core::HttpClient http_;
  core::CloudServices cloud_;
  core::PvsApiClient api_;
  FileAttachmentSource attachments_;
  std::unique_ptr<core::LaunchAtLogin> autostart_;
  core::App app_;
};

}  // namespace vx::host
