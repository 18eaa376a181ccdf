#pragma once
// The pages' run-process request: in the named (or most recent live) terminal session, whose
// wrapper runs the program and answers, or else as a child of this process.

#include <cstddef>

#include "base/awaitable.hpp"
#include "base/process.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop::request::process {

// How much of each output stream of a local run is kept; the rest is read and dropped.
constexpr std::size_t OUTPUT_LIMIT = 16 * 1024 * 1024;

// The environment of a program run for a page, on top of this process's own: "TAVI_TERM" (the
// program's version), "PROCESS_LAUNCHED_BY_TAVI" 1, "HISTFILE" empty, "HISTCONTROL"
// "ignoreboth", "TERM" "xterm-256color".
void set_kiv_vars(base::process::Command& command);

// Forwards the request to the session (waiting at least 10 s, longer when the request's timeout
// says so), or runs the program locally when no id is given and no live session exists. A
// given id that no session has answers "No kivterm sessions". A local run ended by a signal
// reports 128 + the signal's number; cancelling a local run kills its process group.
base::awaitable<RequestResult> run(::kiv::RunProcessRequest request, kiv_remote_ipc::KivtermStateHandle state);

}  // namespace kiv_desktop::request::process
