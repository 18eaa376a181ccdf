#include "kiv_desktop/standins/desktop_api.hpp"

namespace kiv_desktop_api {

std::string init_script::javascript_init(bool support_api_proto) {
  return std::string("(function () {\n"
                     "  var kiv = window.kiv || {};\n"
                     "  kiv.constants = Object.freeze({ supportApiProto: ") +
         (support_api_proto ? "true" : "false") +
         " });\n"
         "  window.kiv = kiv;\n"
         "})();\n";
}

}  // namespace kiv_desktop_api
