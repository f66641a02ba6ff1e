#pragma once
// Reads what a server sent on one connection as a sequence of HTTP/1.1 answers and
// checks their form: status line, header fields, framing of the body, and nothing
// after an answer that announced the connection's end.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::fuzz {

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the named header (compared ignoring ASCII case), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct Answers {
  std::vector<Answer> answers;
  std::string problem;  // empty when every byte belonged to a well-formed answer
};

// An answer without a body although its status and Content-Length announce one is taken
// as the answer to a HEAD request: it must then end the stream or be followed directly
// by the next status line (no answer body of this service starts like one).
Answers readAnswers(std::string_view stream);

}  // namespace tavlo::fuzz
