// Cutting SQL text into the batches that are sent to the server one by one.
#ifndef TARVIK_SQL_BATCHES_H_
#define TARVIK_SQL_BATCHES_H_

#include <string>
#include <string_view>
#include <vector>

namespace sql {

// Cuts |text| at every line that holds the capital word GO alone (blanks
// around it and a "--" comment after it allowed). The separator line itself,
// with its line end, belongs to no batch. A GO line inside a string literal, a
// quoted or bracketed name or a comment is text, not a separator. Batches keep
// their text unchanged, empty ones included: a text that ends with a GO line
// has an empty last batch, and a text without a GO line is one batch.
std::vector<std::string> SplitBatches(std::string_view text);

}  // namespace sql

#endif  // TARVIK_SQL_BATCHES_H_
