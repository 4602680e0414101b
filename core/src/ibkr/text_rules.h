#pragma once
// The small text rules of the Interactive Brokers broker: how TWS value texts are read as numbers, how
// order ids typed by the user are read, how TWS words are upper-cased and how an unknown security type
// is quoted. All locale-free and pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir {

// A 64-bit float in plain decimal notation: optional sign, digits with an optional decimal point and
// fraction (either side may be empty, not both), optional exponent; also inf, infinity and nan in any
// case. Nothing else: no spaces, no thousands separators, no hexadecimal, not the empty text.
std::optional<double> parse_decimal_number(std::string_view text);

// A TWS amount text: a number as above, but a numeric text at or beyond the largest double (TWS's
// marker of an unset value, e.g. "1.7976931348623157E308") is absent. The words inf/infinity stay.
std::optional<double> parse_tws_amount(std::string_view text);

// A signed 32-bit decimal integer: optional "+" or "-", one or more ASCII digits, nothing else.
std::optional<std::int32_t> parse_order_id(std::string_view text);

// The full Unicode upper-case mapping (one character may become several); invalid UTF-8 is replaced first.
std::string unicode_upper(std::string_view text);

// `text` in double quotes with the escapes of a debug form: \" \\ \0 \t \n \r, and \u{hex} for other
// non-printable characters and combining marks; every other character as it is.
std::string debug_quoted(std::string_view text);

// TWS marks an unset double with the largest double; such a value is absent.
std::optional<double> tws_double(std::optional<double> value);

}  // namespace tallomir
