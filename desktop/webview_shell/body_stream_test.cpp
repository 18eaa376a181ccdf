#include "webview_shell/detail/body_stream.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A body of `size` bytes that turns invalid at `bad_at`: the converter hands on what came before
// and then fails, as a stream whose source breaks in the middle does.
std::expected<std::vector<uint8_t>, std::string> read_converted(std::size_t size, std::size_t bad_at) {
  std::string data(size, 'a');
  if (bad_at < size) data[bad_at] = '\xff';
  GInputStream* source = g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  GCharsetConverter* ascii = g_charset_converter_new("ASCII", "UTF-8", nullptr);
  GInputStream* in = g_converter_input_stream_new(source, G_CONVERTER(ascii));
  auto out = webview_shell::detail::read_body(in);
  g_object_unref(in);
  g_object_unref(ascii);
  g_object_unref(source);
  return out;
}

TEST(RequestBody, AFailingReadFailsTheBodyInsteadOfCuttingIt) {
  auto whole = read_converted(200000, 200000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 200000u);
  EXPECT_EQ(webview_shell::detail::read_body(nullptr).value().size(), 0u);  // no body

  // The first reads succeed (150000 bytes arrive), then one fails.
  auto broken = read_converted(200000, 150000);
  ASSERT_FALSE(broken) << "a body of " << broken->size() << " bytes was taken as complete";
  EXPECT_EQ(broken.error(), "Invalid byte sequence in conversion input");
}

}  // namespace
