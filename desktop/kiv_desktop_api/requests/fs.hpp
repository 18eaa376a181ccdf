#pragma once
// The file requests of the pages: read, write, append, list a directory, resolve a link and
// create a directory, each naming its file by a FilePath. Read, write and create go through the
// context's file-system shim; append, listing and link resolution act on the real file system.

#include <cstdint>

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop_api::requests::fs {

// The most a read returns; larger files are refused.
inline constexpr std::uint64_t READ_LIMIT = 256ull * 1024 * 1024;

base::awaitable<RequestResult> read_file(::kiv::ReadFileRequest request, const kiv_os_shim::Context& ctx);
base::awaitable<RequestResult> write_file(::kiv::WriteFileRequest request, const kiv_os_shim::Context& ctx);
base::awaitable<RequestResult> append_to_file(::kiv::AppendToFileRequest request, const kiv_os_shim::env::Env& env);
base::awaitable<RequestResult> contents_of_directory(::kiv::ContentsOfDirectoryRequest request,
                                                     const kiv_os_shim::env::Env& env);
base::awaitable<RequestResult> destination_of_symbolic_link(::kiv::DestinationOfSymbolicLinkRequest request,
                                                            const kiv_os_shim::env::Env& env);
base::awaitable<RequestResult> create_directory_request(::kiv::CreateDirectoryRequest request,
                                                        const kiv_os_shim::Context& ctx);

}  // namespace kiv_desktop_api::requests::fs
