/*
 * Checks the built-in table of web page assets and the build tool that generates it. The table
 * holds exactly three entries: the page and one script and one style sheet, each stored smaller
 * than its original size. The script and style sheet are named by a hash of their content.
 * serve_asset looks a request path up in the table and answers 200 with the decompressed body, 404
 * with text/plain for any other path, or 500 for an entry that does not decompress. The
 * EmbedAssetsTool fixture runs the tool in its own process on a scratch page directory and reads
 * back the generated source.
 */
#include "host/window/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;

// The expected file name part: 8 characters of the base64url SHA-256 of the content.
std::string expected_hash(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  // The 32-byte SHA-256 digest encodes to 44 characters plus a NUL, so 64 bytes hold it; the first
  // 8 characters come before any '=' padding, so only '+' and '/' need mapping to the URL-safe
  // alphabet.
  unsigned char b64[64];
  EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  std::string text(reinterpret_cast<char*>(b64), 8);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The real UI sources in the checkout; the embedded table must match these files byte for byte.
const fs::path kUi = fs::path(VX_SOURCE_DIR) / "ui";

TEST(AssetTable, HoldsThePageAndItsHashedScriptAndStyleSheetDecompressed) {
  const std::string script = test::read_file(kUi / "app.js");
  const std::string sheet = test::read_file(kUi / "style.css");
  const std::string script_path = "/assets/index-" + expected_hash(script) + ".js";
  const std::string sheet_path = "/assets/index-" + expected_hash(sheet) + ".css";

  std::vector<std::string> paths;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    paths.emplace_back(asset.path);
    // Every entry must be stored smaller than its decompressed size.
    EXPECT_LT(asset.size, asset.original_size) << asset.path << " is stored compressed";
  }
  // Both lists are sorted before comparing, so the table's order is free, but it must hold these
  // three paths and nothing else.
  std::vector<std::string> expected{sheet_path, script_path, "/index.html"};
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);

  const struct {
    std::string path, mime_type, body;
  } cases[] = {{script_path, "text/javascript", script}, {sheet_path, "text/css", sheet}};
  for (const auto& c : cases) {
    AssetResponse response = serve_asset(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.mime_type, c.mime_type) << c.path;
    // The served body must equal the source file, so decompression restores it exactly.
    EXPECT_EQ(response.body, c.body) << c.path << ": brotli round trip";
  }

  AssetResponse page = serve_asset("/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_NE(page.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Velantrix PVS Bridge</title>"), std::string::npos);
  for (const char* part : {"<div id=\"root\">", "<main id=\"pairing-screen\"", "<symbol id=\"i-arrows\""})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  // The page must point at the hashed names the table serves, with the module type and crossorigin
  // attributes kept.
  EXPECT_NE(page.body.find("<script type=\"module\" crossorigin src=\"" + script_path + "\">"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<link rel=\"stylesheet\" crossorigin href=\"" + sheet_path + "\""), std::string::npos)
      << page.body;
  // No reference to the unhashed source names may be left in the page.
  EXPECT_EQ(page.body.find("app.js"), std::string::npos);
  EXPECT_EQ(page.body.find("style.css"), std::string::npos);
}

TEST(AssetTable, AnyOtherPathIsNotFound) {
  // Each path is a near miss of a real one, so lookup must be exact and case-sensitive, with no
  // normalising of slashes, "..", a trailing slash or a bare "/".
  for (const char* path : {"/", "", "/index.htm", "/INDEX.HTML", "/app.js", "/assets/", "/assets/app.js",
                           "/index.html/", "//index.html", "/../index.html"}) {
    AssetResponse response = serve_asset(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.mime_type, "text/plain") << path;
  }
}

TEST(AssetTable, BrokenEntryIsNotServedHalf) {
  static constexpr unsigned char kGarbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  // A table built here and passed to the overload that takes a table, whose stored bytes are not a
  // valid encoding of the declared 100-byte original.
  const EmbeddedAsset table[] = {{"/index.html", "text/html", kGarbage, sizeof kGarbage, 100}};
  AssetResponse response = serve_asset(table, "/index.html");
  EXPECT_EQ(response.status, 500);
  // No '<' in the body means no partly decoded page reaches the browser.
  EXPECT_TRUE(response.body.find("<") == std::string::npos);
}

// The build tool itself, on a page of its own.
class EmbedAssetsTool : public ::testing::Test {
 protected:
  // The tool takes the page directory and the output file as its two arguments.
  test::ProcessResult run() { return test::run_process({VX_TOOL_EMBED_ASSETS, ui_.path().string(), output_.string()}); }
  void write_page(const std::string& html, const std::string& js, const std::string& css) {
    test::write_file(ui_ / "index.html", html);
    // An empty script or style sheet text writes no file, which lets a case leave one out.
    if (!js.empty()) test::write_file(ui_ / "main.js", js);
    if (!css.empty()) test::write_file(ui_ / "look.css", css);
  }
  // The request paths that the generated table holds.
  std::vector<std::string> generated_paths() {
    std::vector<std::string> paths;
    const std::string src = test::read_file(output_);
    // Captures the path and MIME type of each generated entry of the form {"/path", "type",
    // kAsset…, in source order.
    std::regex entry(R"re(\{"(/[^"]*)", "([^"]*)", kAsset)re");
    for (auto it = std::sregex_iterator(src.begin(), src.end(), entry); it != std::sregex_iterator(); ++it)
      paths.push_back((*it)[1].str() + " " + (*it)[2].str());
    return paths;
  }

  test::TempDir ui_;
  test::TempDir out_;
  fs::path output_ = out_ / "gen" / "assets.cpp";
};

TEST_F(EmbedAssetsTool, NamesFollowTheContentAndOutputIsStable) {
  // The script is referenced as '/main.js' in single quotes and the style sheet as "look.css" with
  // no slash, so the tool must accept both forms.
  write_page("<script type=module src='/main.js'></script><link href=\"look.css\">", "export {};\n", "a{}\n");
  ASSERT_EQ(run().exit_code, 0);
  const std::string first = test::read_file(output_);
  EXPECT_EQ(generated_paths(),
            (std::vector<std::string>{"/index.html text/html", "/assets/index-" + expected_hash("export {};\n") + ".js text/javascript",
                                      "/assets/index-" + expected_hash("a{}\n") + ".css text/css"}));
  // A second run on unchanged input must produce byte-identical output.
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(test::read_file(output_), first) << "same page, same table";

  // Only the script changes, so only its hashed name may change, while the style sheet keeps its
  // name.
  write_page("<script type=module src='/main.js'></script><link href=\"look.css\">", "export {}; // v2\n", "a{}\n");
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(generated_paths().at(1), "/assets/index-" + expected_hash("export {}; // v2\n") + ".js text/javascript");
  EXPECT_EQ(generated_paths().at(2), "/assets/index-" + expected_hash("a{}\n") + ".css text/css");
}

TEST_F(EmbedAssetsTool, RefusesAPageItCannotWireUp) {
  struct Case {
    std::string html, js, css, error;
  };
  const Case cases[] = {
      {"<link href='look.css'>", "x", "y", "index.html does not reference main.js"},
      {"<script src='main.js'></script>", "x", "y", "index.html does not reference look.css"},
      {"<script src='main.js'></script>", "x", "", "must hold exactly one .js and one .css file"},
  };
  for (const Case& c : cases) {
    // The directory is emptied before each case so that files from an earlier case do not remain.
    fs::remove_all(ui_.path());
    fs::create_directories(ui_.path());
    write_page(c.html, c.js, c.css);
    test::ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 1) << c.html;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    // On failure the output file must not exist at all.
    EXPECT_FALSE(fs::exists(output_)) << "nothing half-written";
  }
}

}  // namespace
}  // namespace vx::host
