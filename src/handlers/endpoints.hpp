#pragma once
// The endpoint adapters. Each one only reads its body, makes one store call on the
// store's thread, and answers with writeJSON or writeStoreError.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "handlers/store_thread.hpp"
#include "http/message.hpp"

namespace tavlo::handlers {

using Awaitable = boost::asio::awaitable<void>;

void health(http::Response& res);
Awaitable snapshot(StoreThread& store, http::Response& res);
Awaitable createGroup(StoreThread& store, const http::Request& req, http::Response& res);
Awaitable deleteGroup(StoreThread& store, std::string id, http::Response& res);
Awaitable setAssignment(StoreThread& store, const http::Request& req, http::Response& res);
Awaitable clearAssignment(StoreThread& store, const http::Request& req, http::Response& res);
Awaitable setScheme(StoreThread& store, const http::Request& req, http::Response& res);
Awaitable setNote(StoreThread& store, const http::Request& req, http::Response& res);
Awaitable importAll(StoreThread& store, const http::Request& req, http::Response& res);

}  // namespace tavlo::handlers
