#pragma once
// How the server's coroutines await Asio's operations: each gives its error code (and
// result) as a tuple instead of throwing.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavlo::http {

inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tavlo::http
