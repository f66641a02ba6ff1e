/*
 * Splits a byte stream into answers by moving one cursor, rest_, past each part as it is accepted.
 * For each answer the status line, the header fields and the body are read in that order, because
 * the body step decides its framing from the status and headers already stored. A step returns an
 * empty string on success or a description of the problem. The first problem ends the reading, and
 * the answers completed before it stay in the result.
 */
#include "http_answers.hpp"

#include <algorithm>
#include <charconv>

namespace tavlo::fuzz {
namespace {

constexpr std::string_view kVersion = "HTTP/1.1 ";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool tokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Field values: visible characters, blanks and bytes of non-ASCII text; no controls.
bool valueChar(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test without this
  // cast.
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b != 0x7F);
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

class AnswerReader {
 public:
  explicit AnswerReader(std::string_view stream) : rest_(stream) {}

  Answers readAll() {
    Answers out;
    // Each answer read consumes at least its status line, so the loop ends. An empty stream gives
    // no answers and no problem.
    while (!rest_.empty()) {
      Answer answer;
      if (std::string problem = readOne(answer); !problem.empty()) {
        // The failed answer is not stored, so its number, counted from 1, is one more than the
        // answers kept.
        out.problem = "answer " + std::to_string(out.answers.size() + 1) + ": " + problem;
        return out;
      }
      out.answers.push_back(std::move(answer));
      const std::string* connection = out.answers.back().header("Connection");
      if (connection && equalsIgnoringCase(*connection, "close") && !rest_.empty()) {
        out.problem = "bytes after an answer with Connection: close";
        return out;
      }
    }
    return out;
  }

 private:
  // The next line without its CRLF; false when no CRLF follows.
  bool line(std::string_view& out) {
    // A lone CR or LF does not end a line; it stays in the text, where the character checks refuse
    // it.
    const std::size_t end = rest_.find("\r\n");
    if (end == std::string_view::npos) return false;
    out = rest_.substr(0, end);
    rest_.remove_prefix(end + 2);
    return true;
  }

  std::string statusLine(Answer& answer) {
    std::string_view text;
    // The prefix contains no CRLF, so a line that starts with it is at least as long and can be
    // shortened by it below.
    if (!rest_.starts_with(kVersion) || !line(text)) return "no status line";
    text.remove_prefix(kVersion.size());
    // The space is required even when the reason is empty: "200 " passes, "200" does not.
    if (text.size() < 4 || text[3] != ' ') return "status code not followed by a space";
    const auto [end, ec] = std::from_chars(text.data(), text.data() + 3, answer.status);
    // The end test catches codes such as "20x", where parsing stops after 20 without an error;
    // "099" parses fully but falls below 100.
    if (ec != std::errc() || end != text.data() + 3 || answer.status < 100 || answer.status > 599) {
      return "bad status code";
    }
    if (!std::ranges::all_of(text.substr(4), valueChar)) return "control character in the reason";
    return {};
  }

  std::string headerFields(Answer& answer) {
    for (;;) {
      std::string_view text;
      if (!line(text)) return "header block not ended by an empty line";
      if (text.empty()) return {};
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos || colon == 0) return "header line without a name";
      const std::string_view name = text.substr(0, colon);
      std::string_view value = text.substr(colon + 1);
      if (!std::ranges::all_of(name, tokenChar)) return "bad header name";
      if (!std::ranges::all_of(value, valueChar)) return "control character in header " + std::string(name);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // The lookup ignores case, so "date" after "Date" counts as a repeat, and later lookups have
      // a single value to find.
      if (answer.header(name)) return "header " + std::string(name) + " given twice";
      answer.headers.emplace_back(name, value);
    }
  }

  std::string body(Answer& answer) {
    const std::string* length = answer.header("Content-Length");
    if (answer.header("Transfer-Encoding")) return "Transfer-Encoding in an answer";
    // Interim answers, with a status below 200, may omit the date.
    if (answer.status >= 200 && !answer.header("Date")) return "no Date header";
    if (!statusHasBody(answer.status)) {
      if (length) return "Content-Length on an answer without a body";
      if (answer.status == 204 && answer.header("Content-Type")) return "Content-Type on a 204 answer";
      return {};
    }
    if (!length) return "no Content-Length";
    std::size_t size = 0;
    // For an unsigned type from_chars takes no sign or leading blank and reports overflow through
    // ec; "12a" is caught by the end test.
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (ec != std::errc() || end != length->data() + length->size() || length->empty()) {
      return "bad Content-Length";
    }
    // This must come before the length test. With a length of 5, nothing left or a following
    // status line gives an empty body, while "hel" left over is a body cut short.
    if (size > 0 && (rest_.empty() || rest_.starts_with(kVersion))) return {};  // the answer to HEAD
    if (rest_.size() < size) return "body shorter than its Content-Length";
    answer.body = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return {};
  }

  std::string readOne(Answer& answer) {
    if (std::string problem = statusLine(answer); !problem.empty()) return problem;
    if (std::string problem = headerFields(answer); !problem.empty()) return problem;
    return body(answer);
  }

  // The part of the stream not yet read. It only views the caller's bytes, whereas the answers
  // hold copies.
  std::string_view rest_;
};

}  // namespace

const std::string* Answer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

Answers readAnswers(std::string_view stream) { return AnswerReader(stream).readAll(); }

}  // namespace tavlo::fuzz
