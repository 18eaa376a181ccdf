#pragma once
// `base::awaitable<T>`: the coroutine type of every asynchronous function (Boost.Asio's
// awaitable on the type-erased I/O executor). A light header for interfaces that only name it.
//
// A g++ 12 fault to keep clear of: inside a co_await expression, a temporary made by aggregate
// initialisation, or a lambda that captures by copy, is destroyed twice when one of its members
// has a destructor (a double free / use after free):
//     co_await tx.send(Msg{name, id});                             // wrong: Msg is an aggregate
//     co_await base::spawn_blocking([path] { return read(path); }); // wrong: copy capture
// Name it first, then await:
//     Msg msg{name, id};
//     co_await tx.send(std::move(msg));
//     auto job = [path] { return read(path); };
//     co_await base::spawn_blocking(job);
// Temporaries built by a constructor (std::string(...), a class with a constructor), lambdas
// capturing only by reference, and awaitables (co_await timeout(d, rx.recv())) are not hit.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <variant>

namespace base {

template <class T>
using awaitable = boost::asio::awaitable<T>;
using executor = boost::asio::any_io_executor;

namespace detail {
// What an awaitable<T> yields as a value: T, or std::monostate for void.
template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

}  // namespace base
