// The reader against the JSONTestSuite parsing corpus: y_ files must be accepted,
// n_ files refused, and for i_ files (either is allowed) the table below fixes what
// this reader decides, so that a change of behaviour shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json/json_read.hpp"
#include "json/records.hpp"

namespace tavlo::json::testing {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string name;
  std::string body;
};

std::vector<CorpusFile> corpus(char prefix) {
  const fs::path dir = fs::path(TAVLO_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != prefix || name[1] != '_') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

// Objects and null are read as records; any other value is refused once its syntax is checked.
bool readAsRecord(const std::string& body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && (body[first] == '{' || body[first] == 'n');
}

// What readJSON must say of a body whose syntax check gave `syntax`.
void expectReadAgrees(const std::string& body, const ReadResult& syntax) {
  Nothing record;
  const ReadResult read = readJSON(body, record);
  if (readAsRecord(body)) {
    // Skipping every member must judge exactly like the syntax check.
    ASSERT_EQ(read.has_value(), syntax.has_value());
    if (!read) {
      EXPECT_EQ(read.error().code, syntax.error().code);
      EXPECT_EQ(read.error().offset, syntax.error().offset);
    }
  } else if (syntax) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ReadErrc::notAnObject);
  } else {
    EXPECT_FALSE(read);
  }
}

TEST(Corpus, AcceptsEveryYesFile) {
  const auto files = corpus('y');
  ASSERT_GT(files.size(), 90u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const ReadResult result = checkSyntax(file.body);
    EXPECT_TRUE(result) << result.error().message();
    expectReadAgrees(file.body, result);
  }
}

TEST(Corpus, RefusesEveryNoFile) {
  const auto files = corpus('n');
  ASSERT_GT(files.size(), 180u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const ReadResult result = checkSyntax(file.body);
    EXPECT_FALSE(result);
    expectReadAgrees(file.body, result);
  }
}

TEST(Corpus, DecidesEachImplementationDefinedFileAsListed) {
  // Bad UTF-8 and lone surrogate escapes are repaired, so those files are accepted;
  // numbers are checked by their grammar only; UTF-16 text and a byte order mark are
  // not JSON white space or values.
  const std::map<std::string, bool> accepted = {
      {"i_number_double_huge_neg_exp.json", true},
      {"i_number_huge_exp.json", true},
      {"i_number_neg_int_huge_exp.json", true},
      {"i_number_pos_double_huge_exp.json", true},
      {"i_number_real_neg_overflow.json", true},
      {"i_number_real_pos_overflow.json", true},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      {"i_object_key_lone_2nd_surrogate.json", true},
      {"i_string_1st_surrogate_but_2nd_missing.json", true},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
      {"i_string_UTF-16LE_with_BOM.json", false},
      {"i_string_UTF-8_invalid_sequence.json", true},
      {"i_string_UTF8_surrogate_U+D800.json", true},
      {"i_string_incomplete_surrogate_and_escape_valid.json", true},
      {"i_string_incomplete_surrogate_pair.json", true},
      {"i_string_incomplete_surrogates_escape_valid.json", true},
      {"i_string_invalid_lonely_surrogate.json", true},
      {"i_string_invalid_surrogate.json", true},
      {"i_string_invalid_utf-8.json", true},
      {"i_string_inverted_surrogates_U+1D11E.json", true},
      {"i_string_iso_latin_1.json", true},
      {"i_string_lone_second_surrogate.json", true},
      {"i_string_lone_utf8_continuation_byte.json", true},
      {"i_string_not_in_unicode_range.json", true},
      {"i_string_overlong_sequence_2_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes_null.json", true},
      {"i_string_truncated-utf-8.json", true},
      {"i_string_utf16BE_no_BOM.json", false},
      {"i_string_utf16LE_no_BOM.json", false},
      {"i_structure_500_nested_arrays.json", true},
      {"i_structure_UTF-8_BOM_empty_object.json", false},
  };
  const auto files = corpus('i');
  std::vector<std::string> seen;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    seen.push_back(file.name);
    const auto expected = accepted.find(file.name);
    if (expected == accepted.end()) {
      ADD_FAILURE() << "no decision listed for this file";
      continue;
    }
    const ReadResult result = checkSyntax(file.body);
    EXPECT_EQ(result.has_value(), expected->second);
    expectReadAgrees(file.body, result);
  }
  for (const auto& [name, unused] : accepted) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name << " is missing";
  }
}

}  // namespace
}  // namespace tavlo::json::testing
