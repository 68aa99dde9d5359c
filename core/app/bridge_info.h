/*
 * Product name, bundle identifier and the bridge version from the VX_BRIDGE_VERSION build macro.
 */
#pragma once

namespace vx::core {

inline constexpr const char* kProductName = "Velantrix PVS Bridge";
inline constexpr const char* kBridgeVersion = VX_BRIDGE_VERSION;
inline constexpr const char* kBundleIdentifier = "com.velantrix.bridge";

}  // namespace vx::core
