#pragma once
// The OpenSSL configuration of the programs a test starts, and of the test process itself.
//
// openssl s_server and s_client, the python TLS servers, nghttpd, nginx, tinyproxy and curl read
// the file OPENSSL_CONF names, else the machine's, where a distribution or an administrator may
// have set a system-wide policy (a server's group preference, cipher strings, signature schemes,
// a protocol floor). A test's expectation must not depend on it, so every program a test process
// starts reads testdata/openssl.cnf, which sets none: the test process names that file in
// OPENSSL_CONF before its first case (the main function of every test executable does it), and
// every way of starting a program (base::process, popen, system, posix_spawn) passes it on.
//
// The test process itself keeps the configuration it was started with: the product code in it
// reads it as it does on a user's machine (the desktop's libcurl on the process's default
// context), so a test asserts there only what the product decides, and a run under a policy
// (OPENSSL_CONF=common/test_support/testdata/openssl_policy.cnf make test) shows that it holds.

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// testdata/openssl.cnf, the configuration of every program a test starts.
std::filesystem::path peer_openssl_conf();

// testdata/openssl_policy.cnf: a system-wide policy of the usual kind (P-384 first, no DHE, a
// signature-scheme list of its own, TLS 1.2 at least), to run a test process under.
std::filesystem::path openssl_policy_conf();

// Called once by main before anything else: loads this process's own OpenSSL configuration now,
// from the OPENSSL_CONF it was started with (when OpenSSL is in the process), then names
// peer_openssl_conf() in OPENSSL_CONF for the programs it starts. A test process started by
// another one (a case re-run in a child, a death test) inherits that and gets back the value its
// parent kept, unless it was given an OPENSSL_CONF of its own.
void use_peer_openssl_conf_for_children();

// The OPENSSL_CONF this process's own OpenSSL read: none when it was unset (OpenSSL then reads
// the machine's file).
std::optional<std::string> process_openssl_conf();

}  // namespace test_support
