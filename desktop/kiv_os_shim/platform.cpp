#include "kiv_os_shim/platform.hpp"

namespace kiv_os_shim::platform {

std::string_view os_name(Os os) {
  switch (os) {
    case Os::Mac:
      return "Mac";
    case Os::Linux:
      return "Linux";
    case Os::Windows:
      return "Windows";
  }
  return "Linux";
}

}  // namespace kiv_os_shim::platform
