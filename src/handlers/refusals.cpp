/*
 * Turns a guard's verdict into a fixed JSON refusal.
 */
#include "handlers/refusals.hpp"

#include "handlers/answers.hpp"

namespace tavlo::handlers {

void answerRefusal(http::Response& res, http::Verdict verdict) {
  if (verdict == http::Verdict::foreignHost) {
    writeJSON(res, kForeignHostStatus, ErrorBody{kForeignHostMessage});
  } else {
    // Every verdict but foreignHost lands here, so callers filter out pass.
    writeJSON(res, kCrossOriginStatus, ErrorBody{kCrossOriginMessage});
  }
}

}  // namespace tavlo::handlers
