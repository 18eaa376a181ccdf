#pragma once
// What the integrations that edit the user's own text files share: the regular expressions
// that find their blocks, paths shown relative to the home directory, and the plain blocking
// reads, writes and backups of such files.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "kiv_integrations/error.hpp"

namespace re2 {
class RE2;
}  // namespace re2

namespace kiv_integrations::text_file {

// The lossy UTF-8 display form of a path.
std::string display(const std::filesystem::path& p);

// `text` escaped to match itself literally.
std::string escape(std::string_view text);
// The pattern compiled (no flags); Regex with the engine's message when it does not compile.
std::expected<std::unique_ptr<re2::RE2>, Error> compile(const std::string& pattern);
// Whether the pattern matches anywhere in `text`.
bool matches(const re2::RE2& re, const std::string& text);
// Every match removed.
void remove_all(std::string& text, const re2::RE2& re);
// White space trimmed from both ends.
std::string trimmed(std::string_view text);

// `path` below `base`, compared component by component: "a/b/c" below "a" is "b/c".
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path, const std::filesystem::path& base);
// `path` below the home directory, as text: Dir without a home, StripPrefix outside it.
std::expected<std::string, Error> below_home(const std::filesystem::path& path);

// Something is at the path itself (links not followed); any lookup error but "not found"
// counts as something.
bool entry_exists(const std::filesystem::path& p);

// The whole file as UTF-8 text.
std::expected<std::string, base::IoError> read_text(const std::filesystem::path& p);
// Creates or truncates the file and writes `text`; a new file gets `mode` (before the umask),
// an existing one keeps its own.
std::expected<void, Error> write_text(const std::filesystem::path& p, std::string_view text, unsigned mode = 0666);
// A copy of the file in this moment's dated backup directory; Io when the copy fails.
std::expected<void, Error> backup_now(const std::filesystem::path& file);

}  // namespace kiv_integrations::text_file
