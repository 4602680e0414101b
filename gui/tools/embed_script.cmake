# Writes a C++ source whose function FUNCTION (in NAMESPACE) returns the scripts INPUTS ('|'-separated, in
# order) as one script run once per page: cmake -DOUT=.. -DNAMESPACE=.. -DFUNCTION=.. -DINPUTS=.. -P this.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(body "")
foreach(input ${inputs})
  file(READ ${input} text)
  string(APPEND body "${text}")
endforeach()
if(body MATCHES "\\)tallomir_js\"")
  message(FATAL_ERROR "a script holds the end of the raw string that embeds it")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${inputs}: edit those.
namespace ${NAMESPACE} {
const char* ${FUNCTION}() {
    return R\"tallomir_js((() => {
'use strict';
if (window.__TALLOMIR__) return;
${body}})();
)tallomir_js\";
}
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
