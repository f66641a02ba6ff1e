#pragma once
// The one function the server calls for every request it does not answer itself.
#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/message.hpp"

namespace tavlo::http {

using Handler = std::function<boost::asio::awaitable<void>(const Request&, Response&)>;

}  // namespace tavlo::http
