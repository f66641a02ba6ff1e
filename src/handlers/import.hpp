#pragma once
// The one-time import into an empty store (POST /import): the snapshot's shape in, 204 out.
#include <vector>

#include "handlers/endpoint.hpp"
#include "json/json_read.hpp"
#include "store/store.hpp"
#include "text/text_map.hpp"

namespace tavlo::handlers {

// The snapshot's shape; "schemes" is read (and so must be well-formed) but never imported.
struct ImportRequest {
  std::vector<store::GroupInput> groups;
  text::TextMap assignments;
  text::TextMap notes;
  text::TextMap schemes;
};

void describe(json::Fields& f, ImportRequest& r);

struct ImportAll {
  bool take(const http::Request& req, const http::PathParams& params, http::Response& res);
  store::Result<void> operator()(store::Store& s) const;
  void answer(http::Response& res, const store::Result<void>& imported) const;

  ImportRequest in;
};

}  // namespace tavlo::handlers
