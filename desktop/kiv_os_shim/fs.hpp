#pragma once
// The file system of the OS shim: the shared `base::os::Fs` (host, chrooted, redirected or in
// memory) under the shim's names.
//
//   auto text = co_await ctx->fs().read_to_string("/etc/os-release");
//   auto fs = kiv_os_shim::fs::Fs::chroot(tmp);   // "/etc/x" is tmp/etc/x

#include "base/os_fs.hpp"

namespace kiv_os_shim::fs {

using base::os::append;
using base::os::DirEntry;
using base::os::Fs;
using base::os::IoResult;
using base::os::read_host_file;
using base::os::Task;

}  // namespace kiv_os_shim::fs
