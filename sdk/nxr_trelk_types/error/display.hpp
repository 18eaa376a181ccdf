#pragma once
// Printing an error with its whole chain of causes: base's DisplayErrorContext ("outer: inner:
// innermost (<debug of outer>)") and error_chain (the chain alone), which every SDK error works
// with through base::Error.

#include "base/error.hpp"

namespace nxr_trelk_types::error::display {

using base::DisplayErrorContext;
using base::error_chain;

}  // namespace nxr_trelk_types::error::display
