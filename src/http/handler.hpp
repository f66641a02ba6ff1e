#pragma once
// The one function the server calls for every request it does not answer itself.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "http/message.hpp"

namespace tavlo::http {

// A handler answers at once (nothing to await) or hands back the work that will: most
// answers need no coroutine of their own.
using Pending = std::optional<boost::asio::awaitable<void>>;
using Handler = std::function<Pending(const Request&, Response&)>;

}  // namespace tavlo::http
