/*
 * Turns a captured exception into text by rethrowing it and catching it here.
 */
#include "base/task.hpp"

namespace base::detail {

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace base::detail
