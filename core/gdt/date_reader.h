#pragma once

#include <optional>
#include <string_view>

#include "core/runtime/clock.h"

namespace vx::core::gdt {

// The general date reader behind formatGdtDate's last rule. It reads
//  - ISO 8601 as the runtime's parse_iso8601 does (YYYY-MM-DD with optional time and zone),
//    and the reduced dates YYYY and YYYY-MM;
//  - English texts such as "May 29, 1947", "29 May 1947", "Thu, 29 May 1947 10:00:00 GMT",
//    "Thu May 29 1947 10:00:00 GMT+0200 (Central European Summer Time)": month names (three
//    letters or more), optional weekday, time with optional AM/PM, zones UT/UTC/GMT/Z, the
//    US zones EST…PDT and numeric offsets; two-digit years 00–49 are 20xx, 50–99 19xx.
// As a browser reads dates: an ISO date without a time is midnight UTC; a date-time without a
// zone and every English text without a zone is local time. The result is the local calendar
// time of that moment; nullopt when the text is not a date (or lies outside the years
// 1678..2261 that the wall clock holds).
std::optional<CivilTime> readDateText(std::string_view text, const Clock& clock);

}  // namespace vx::core::gdt
