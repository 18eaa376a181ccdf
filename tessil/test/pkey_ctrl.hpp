#pragma once
// Tables of a key type's text controls: each row's name and value, the result the control gives
// and the errors it queues.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"

namespace tessil_test {

struct CtrlStrRow {
  const char* name;
  const char* value;
  int result;
  std::vector<std::pair<int, int>> errors;
};

inline void expect_ctrl_str_rows(tessil::EVP_PKEY_CTX* ctx, const std::vector<CtrlStrRow>& rows) {
  for (const CtrlStrRow& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.value);
    EXPECT_EQ(ctx->pmeth->ctrl_str(ctx, r.name, r.value), r.result);
    EXPECT_TRUE(ErrorsAre(r.errors));
    tessil::ERR_clear_error();
  }
}

}  // namespace tessil_test
