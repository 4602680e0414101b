#include "debug.h"

#include "diag.h"

namespace tallomir {

bool debug_enabled() {
    static const bool enabled = init_debug_flag();  // computed once; concurrent first callers wait for it
    return enabled;
}

}  // namespace tallomir
