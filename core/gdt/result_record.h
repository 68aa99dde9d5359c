#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gdt/patient_record.h"
#include "core/gdt/treatment_payload.h"
#include "core/runtime/clock.h"

// The result record (6310) that carries a finished report back into the PVS.
namespace vx::core::gdt {

inline constexpr const char* kDefaultFinding = "Untersuchungsbefund und Verlauf dokumentiert.";
inline constexpr const char* kDefaultSenderId = "VELANT";
inline constexpr const char* kDefaultReceiverId = "TOMEDO";
inline constexpr std::size_t kFindingWidth = 200;
// A record needs a patient; the export treats this like a failed write.
inline constexpr const char* kMissingPatientError = "GDT record needs a patient";

// Word-wraps a finding into lines of at most `maxLen` UTF-16 code units. A word longer than a
// line is cut into pieces; a cut that would split a surrogate pair moves that character whole
// into the next piece (that piece is then one unit short).
std::vector<std::string> wrapGdtText(std::string_view text, std::size_t maxLen = kFindingWidth);

// The patient number for field 3000 ("URO-13" → "13"; for tomedo also "A1B2" → "2").
std::string extractNumericPatientId(std::optional<std::string_view> id, std::optional<std::string_view> receiverId);

// Field 9206 from the character-set setting: "4" UTF-8, "3" ISO-8859-x / Windows-1252, else "2".
std::string gdtCharsetCode(std::optional<std::string_view> encoding);

// One 6310 record as text, every line ending in CR LF; field 8100 holds the record's length
// in UTF-16 code units. Throws GdtError when a value does not fit into a line.
std::string serializeGdt6310(const PvsPatientContext& patient, std::string_view senderId, std::string_view receiverId,
                             const GdtTreatmentPayload& treatment, std::optional<std::string_view> deviceCode,
                             std::optional<std::string_view> encoding, std::string_view version, const Clock& clock);

// The same written into `out`, which is replaced and whose storage is reused: a caller that
// writes many records keeps one string and pays no allocation per record. When a value does not
// fit, GdtError is thrown and `out` is left empty.
void serializeGdt6310(std::string& out, const PvsPatientContext& patient, std::string_view senderId,
                      std::string_view receiverId, const GdtTreatmentPayload& treatment,
                      std::optional<std::string_view> deviceCode, std::optional<std::string_view> encoding,
                      std::string_view version, const Clock& clock);

// The record length for the lines other than 8100 adding up to `base`: the 8100 line counts
// its own digits, so the loop settles on the larger total where both would fit (987 → 1000).
std::size_t gdtRecordLength(std::size_t base);

}  // namespace vx::core::gdt
