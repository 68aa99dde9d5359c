#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/clock.h"

namespace vx::core::gdt {

// Brings a date into the eight-character GDT form DDMMYYYY. Never fails: absent, empty or
// unreadable input gives the current local date of `clock`.
std::string formatGdtDate(std::optional<std::string_view> input, const Clock& clock);

// The same for a text at hand. The record reader and writer call this one: an optional passed
// by value goes through memory, which costs a stall on every call.
std::string formatGdtDateText(std::string_view input, const Clock& clock);

// The local calendar day of a moment.
std::string formatGdtDate(Clock::WallTime value, const Clock& clock);

}  // namespace vx::core::gdt
