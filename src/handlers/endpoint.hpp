#pragma once
// What one route does, as synchronous steps around its one store call. The route table
// (handlers/routes.cpp) runs the steps and makes the hop to the store's threads between
// them, so that the endpoints themselves need neither Asio nor coroutines.
//
// An endpoint lives for one request:
//   take(req, params, res)  reads the request; false when it has answered already (a body
//                           it cannot read)
//   endpoint(side)          the one store call, run on a store's thread: a read takes a
//                           store::Reader (it sees every answered write), a write takes
//                           the store::Store (and is answered once committed)
//   answer(res, result)     turns the call's result into the answer
#include <concepts>

#include "http/message.hpp"
#include "http/path_params.hpp"
#include "store/store.hpp"

namespace tavlo::handlers {

// The endpoint reads the store: its call takes a store::Reader.
template <class E>
concept ReadEndpoint = std::invocable<E&, store::Reader&>;

template <class E>
concept Endpoint = std::default_initializable<E> &&
                   requires(E e, const http::Request& req, const http::PathParams& params, http::Response& res) {
                     { e.take(req, params, res) } -> std::same_as<bool>;
                   } &&
                   (requires(E e, http::Response& res, store::Reader& r) { e.answer(res, e(r)); } ||
                    requires(E e, http::Response& res, store::Store& s) { e.answer(res, e(s)); });

}  // namespace tavlo::handlers
