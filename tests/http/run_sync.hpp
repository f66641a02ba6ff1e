#pragma once
// Runs one coroutine to its end on a private io_context, rethrowing what it throws.
#include <boost/asio/awaitable.hpp>

namespace tavlo::testing {

void runSync(boost::asio::awaitable<void> task);

}  // namespace tavlo::testing
