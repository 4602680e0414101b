/*
 * Turns stream JSON values into plain text, and epoch milliseconds into UTC date-time text whose
 * calendar date is computed here from a day count by integer arithmetic.
 */
#include "dxtrade/stream_values.h"

#include "util/float_format.h"
#include "util/json_writer.h"

#include <fmt/format.h>

namespace tallomir {

std::string value_to_string(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return {};
        case nlohmann::json::value_t::string: return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return json_float_text(value.get<double>());
        // Arrays, objects and any other remaining type fall back to the JSON writer's text.
        default: return json_text(value);
    }
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string format_epoch_millis(std::int64_t millis) {
    // Division truncates toward zero: -1500 gives -1 second with -500 left over, so that value is
    // rejected here, while -1000 leaves no remainder and passes.
    const std::int64_t seconds = millis / 1000;
    if (millis - seconds * 1000 < 0) return {};
    std::int64_t days = seconds / 86400;
    std::int64_t second_of_day = seconds % 86400;
    // A negative time of day borrows a day: -1000 ms gives days 0 and -1 second, which becomes day
    // -1 at second 86399, that is 1969-12-31T23:59:59Z.
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    if (year < -262143 || year > 262142) return {};

    std::string year_text;
    // Year 12345 becomes "+12345", year -5 becomes "-0005" and year 987 becomes "0987".
    if (year > 9999) {
        year_text = fmt::format("+{}", year);
    } else if (year < 0) {
        year_text = fmt::format("-{:04}", -year);
    } else {
        year_text = fmt::format("{:04}", year);
    }
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, month, day, second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace tallomir
