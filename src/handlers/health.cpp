/*
 * Answers 200 with a fixed ok status, consulting nothing else.
 */
#include "handlers/health.hpp"

#include "handlers/answers.hpp"

namespace tavlo::handlers {

void health(http::Response& res) { writeJSON(res, 200, StatusBody{"ok"}); }

}  // namespace tavlo::handlers
