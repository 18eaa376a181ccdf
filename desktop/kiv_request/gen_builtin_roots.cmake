# Writes OUT, a C++ source holding every certificate (*.crt, PEM) of ROOTS_DIR, in name order.
# Run at build time by kiv_request's CMakeLists.txt.
file(GLOB roots "${ROOTS_DIR}/*.crt")
list(SORT roots)
set(body "")
set(count 0)
foreach(root IN LISTS roots)
  file(READ "${root}" pem)
  string(FIND "${pem}" ")KIVPEM\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${root} contains the raw-string delimiter")
  endif()
  get_filename_component(name "${root}" NAME)
  string(APPEND body "    // ${name}\n    R\"KIVPEM(${pem})KIVPEM\",\n")
  math(EXPR count "${count} + 1")
endforeach()
set(content "// Generated at build time from ${ROOTS_DIR} (${count} certificates). Do not edit.
#include \"kiv_request/builtin_roots.hpp\"

namespace kiv_request::tls {
namespace {
constexpr std::string_view kRoots[] = {
${body}};
}  // namespace

std::span<const std::string_view> builtin_roots() { return kRoots; }
}  // namespace kiv_request::tls
")
# Only touch the file when it changes, so that a re-run does not force a rebuild.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
