#include "base/overload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace base {
namespace {

TEST(Overload, PicksTheLambdaOfTheAlternative) {
  auto name = [](const std::variant<int, std::string>& v) {
    return std::visit(Overload{[](int i) { return "int " + std::to_string(i); },
                               [](const std::string& s) { return "text " + s; }},
                      v);
  };
  EXPECT_EQ(name(3), "int 3");
  EXPECT_EQ(name(std::string("x")), "text x");
}

}  // namespace
}  // namespace base
