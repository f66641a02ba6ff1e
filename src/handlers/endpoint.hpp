#pragma once
// What one route does, as synchronous steps around its one store call. The route table
// (handlers/routes.cpp) runs the steps and makes the hop to the store's thread between
// them, so that the endpoints themselves need neither Asio nor coroutines.
//
// An endpoint lives for one request:
//   take(req, params, res)  reads the request; false when it has answered already (a body
//                           it cannot read)
//   endpoint(store)         the one store call, run on the store's thread: as a read
//                           (after the writes queued before it are committed) or as a
//                           write (answered once committed), as kAccess says
//   answer(res, result)     turns the call's result into the answer
#include <concepts>

#include "http/message.hpp"
#include "http/path_params.hpp"
#include "store/store.hpp"

namespace tavlo::handlers {

enum class Access { read, write };

template <class E>
concept Endpoint = std::default_initializable<E> &&
                   requires(E e, const http::Request& req, const http::PathParams& params, http::Response& res,
                            store::Store& s) {
                     { E::kAccess } -> std::convertible_to<Access>;
                     { e.take(req, params, res) } -> std::same_as<bool>;
                     e.answer(res, e(s));
                   };

}  // namespace tavlo::handlers
