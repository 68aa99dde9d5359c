/*
 * Implements `gdt show` and `gdt record`. `show` reads a GDT file through the host command the
 * import uses, parses it as a 6301 record and prints it as one JSON line. `record` reads a JSON
 * file of arguments and prints the 6310 text serialized from them. Failures end with exit code 1
 * on stderr, wrong arguments with 2.
 */
#include <iostream>

#include "core/gdt/gdt_line.h"
#include "core/gdt/json_text.h"
#include "core/gdt/patient_record.h"
#include "core/gdt/result_record.h"
#include "core/gdt/treatment_payload.h"
#include "core/runtime/clock.h"
#include "host/cli/cli.h"
#include "host/commands/host_commands.h"
#include "host/commands/system_error.h"
#include "host/files/file_system.h"

namespace vx::cli {

namespace {

// The character-set setting's default on this platform.
constexpr const char* kDefaultEncoding = "IBM850";

constexpr const char* kShowUsage = "Aufruf: velantrix-bridge gdt show DATEI [--encoding ZEICHENSATZ]";
constexpr const char* kRecordUsage = "Aufruf: velantrix-bridge gdt record ARGUMENTE.json";

int show(const Args& args) {
  std::string path;
  std::string encoding = kDefaultEncoding;
  // The path and `--encoding` may come in either order; `--encoding` without a value or a second
  // path is a usage error, and without the option IBM850 is used.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--encoding") {
      if (i + 1 >= args.size()) return usage_error(kShowUsage);
      encoding = args[++i];
    } else if (path.empty()) {
      path = args[i];
    } else {
      return usage_error(kShowUsage);
    }
  }
  if (path.empty()) return usage_error(kShowUsage);

  // The file is read exactly as the import reads it: through the host's file command.
  host::HostState state;
  // A fresh HostState per run; `dispatch` gives either an error text or a JSON value, which must
  // be a string to be parsed.
  host::CommandSurface surface = host::make_host_commands(state);
  auto read = surface.dispatch("read_gdt_file", host::Json{{"path", path}, {"encoding", encoding}});
  if (!read.ok()) {
    std::cerr << read.error() << "\n";
    return 1;
  }
  if (!read.value().is_string()) {
    std::cerr << "Die Datei konnte nicht als Text gelesen werden: " << path << "\n";
    return 1;
  }
  core::gdt::GdtPatientRecord record =
      core::gdt::parseGdt6301(read.value().get_ref<const std::string&>(), core::system_clock());
  // ordered_json keeps the record's field order in the output; invalid UTF-8 is replaced instead
  // of throwing.
  nlohmann::ordered_json out = record;
  std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

int record(const Args& args) {
  if (args.size() != 1) return usage_error(kRecordUsage);
  // Through the host's file layer: the path is UTF-8 on every system.
  std::string bytes;
  // A nonzero return is a system error code, turned into text by system_error_text.
  if (int error = host::read_regular_file(args[0], bytes); error != 0) {
    std::cerr << "Die Datei " << args[0] << " kann nicht gelesen werden: " << host::system_error_text(error) << "\n";
    return 1;
  }
  // Parsed without exceptions: malformed JSON yields a discarded value, rejected below together
  // with any non-object.
  auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    std::cerr << "Die Datei " << args[0] << " enthält kein JSON-Objekt.\n";
    return 1;
  }

  using namespace core::gdt;
  auto patient = json.find("patient");
  if (patient == json.end() || !patient->is_object()) {
    std::cerr << kMissingPatientError << "\n";
    return 1;
  }
  GdtTreatmentPayload treatment;
  // Without a `treatment` field the default-constructed payload is used.
  if (auto t = json.find("treatment"); t != json.end()) treatment = t->get<GdtTreatmentPayload>();
  std::optional<std::string> deviceCode = jsonTextField(json, "deviceCode");
  std::optional<std::string> encoding = jsonTextField(json, "encoding");
  try {
    // A missing senderId or receiverId becomes an empty string and a missing version
    // kDefaultGdtVersion; deviceCode and encoding stay nullopt when absent. Only GdtError is
    // caught here.
    std::string text =
        serializeGdt6310(patient->get<PvsPatientContext>(), jsonTextField(json, "senderId").value_or(""),
                         jsonTextField(json, "receiverId").value_or(""), treatment,
                         deviceCode ? std::optional<std::string_view>(*deviceCode) : std::nullopt,
                         encoding ? std::optional<std::string_view>(*encoding) : std::nullopt,
                         jsonTextField(json, "version").value_or(kDefaultGdtVersion), core::system_clock());
    // The text is written exactly as serialized, with no newline added, and flushed.
    std::cout << text << std::flush;
  } catch (const GdtError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int run_gdt(const Args& args) {
  // An empty or unknown verb prints both usage lines.
  if (args.empty()) return usage_error(std::string(kShowUsage) + "\n" + kRecordUsage);
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "show") return show(rest);
  if (args[0] == "record") return record(rest);
  return usage_error(std::string(kShowUsage) + "\n" + kRecordUsage);
}

}  // namespace vx::cli
