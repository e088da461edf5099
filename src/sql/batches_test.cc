#include "sql/batches.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

using Batches = std::vector<std::string>;

TEST(SplitBatches, CutsOnlyAtLinesHoldingGoAlone) {
  struct Case {
    const char* text;
    Batches batches;
  } cases[] = {
      {"SELECT 1", {"SELECT 1"}},
      {"", {""}},
      {"SELECT 1\nGO\nSELECT 2", {"SELECT 1\n", "SELECT 2"}},
      {"SELECT 1\r\n  GO \t\r\nSELECT 2\r\n", {"SELECT 1\r\n", "SELECT 2\r\n"}},
      {"GO\nSELECT 1", {"", "SELECT 1"}},
      // A text ending with a separator line has an empty last batch.
      {"SELECT 1\nGO\n", {"SELECT 1\n", ""}},
      {"SELECT 1\nGO", {"SELECT 1\n", ""}},
      {"A\nGO\nGO\nB", {"A\n", "", "B"}},
      // Only the capital word alone on its line.
      {"SELECT 1\ngo\nSELECT 2", {"SELECT 1\ngo\nSELECT 2"}},
      {"SELECT 1\nGo\n", {"SELECT 1\nGo\n"}},
      {"SELECT CATEGORY FROM GOODS\nGOTO done",
       {"SELECT CATEGORY FROM GOODS\nGOTO done"}},
      {"SELECT 1 GO\nGO;\nGO 2\n", {"SELECT 1 GO\nGO;\nGO 2\n"}},
      // A line comment may follow the word.
      {"CREATE TABLE t (x INTEGER)\nGO -- end of table\nSELECT 5\n",
       {"CREATE TABLE t (x INTEGER)\n", "SELECT 5\n"}},
      {"A\r\n  GO\t--\r\nB\nGO--last", {"A\r\n", "B\n", ""}},
      {"A\nGO - x\nGO /* c */\n", {"A\nGO - x\nGO /* c */\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBatches(c.text), c.batches) << c.text;
  }
}

TEST(SplitBatches, GoLinesInsideLiteralsNamesAndCommentsAreText) {
  struct Case {
    const char* text;
    Batches batches;
  } cases[] = {
      {"SELECT 'a\nGO\nb'\nGO\nX", {"SELECT 'a\nGO\nb'\n", "X"}},
      {"SELECT 'it''s\nGO\n'\nGO\nX", {"SELECT 'it''s\nGO\n'\n", "X"}},
      {"SELECT \"a\nGO\n\" \nGO\nX", {"SELECT \"a\nGO\n\" \n", "X"}},
      {"SELECT [a]]\nGO\n]\nGO\nX", {"SELECT [a]]\nGO\n]\n", "X"}},
      {"/* one /* two */\nGO\n*/\nGO\nX", {"/* one /* two */\nGO\n*/\n", "X"}},
      // A line comment ends at its line end; the next line can cut.
      {"SELECT 1 -- it's /* [\nGO\nX", {"SELECT 1 -- it's /* [\n", "X"}},
      // Quote characters inside comments open nothing.
      {"/* it's */\nGO\nX", {"/* it's */\n", "X"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBatches(c.text), c.batches) << c.text;
  }
}

}  // namespace
}  // namespace sql
