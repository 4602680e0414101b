#pragma once
// The public root certificates that every TLS connection of the DXtrade broker trusts, built into the
// program from Debian's ca-certificates bundle at build time. The operating system's store is not used.

#include <string_view>

namespace tallomir {

std::string_view builtin_ca_bundle();

}  // namespace tallomir
