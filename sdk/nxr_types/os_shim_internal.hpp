#pragma once
// The environment and file-system sources of the SDK's configuration and credential code: every
// read of an environment variable, a shared configuration file, a token file or the single
// sign-on cache goes through one of these, so that tests can hand in a fake.
//
//   Env::real()                        the process environment, read afresh on every `get`
//   Env::fake({{"NXR_PROFILE", "dev"}}) a fixed map, shared by every copy
//   Fs::real()                         the host file system
//   Fs::in_memory()                    a map from path to bytes, shared by every copy
//   Fs::redirect("/home/u", tmp)       the host file system with /home/u taken from tmp
//
// `Fs::read` reads a whole file (what other code calls read_to_end); `Fs::write` creates or
// truncates one, never creating a directory. Both are the shared types of the base kit, which the
// desktop's OS shim uses too.

#include "base/os_env.hpp"
#include "base/os_fs.hpp"

namespace nxr_types::os_shim_internal {

using base::os::Env;
using base::os::Fs;
using base::os::VarError;

}  // namespace nxr_types::os_shim_internal
