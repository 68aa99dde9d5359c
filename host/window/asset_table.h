#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vx::host {

// One file of the page, as tools/embed-assets stores it: brotli-compressed, keyed by its
// request path on the private origin.
struct EmbeddedAsset {
  std::string_view path;       // e.g. "/index.html", "/assets/index-AbC123_-.js"
  std::string_view mime_type;  // scripts are "text/javascript": a module served otherwise never runs
  const unsigned char* data;   // brotli stream
  std::size_t size;
  std::size_t original_size;
};

// The table generated at build time from ui/.
std::span<const EmbeddedAsset> embedded_assets();

// The answer of the private origin to one request path.
struct AssetResponse {
  int status = 404;
  std::string mime_type;
  std::string body;  // decompressed
};

// Looks a request path up in the embedded table and hands its content out decompressed.
// Any other path answers 404 with a short text body.
AssetResponse serve_asset(std::string_view path);

// Same, for a given table.
AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace vx::host
