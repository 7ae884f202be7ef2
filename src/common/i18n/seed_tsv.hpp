#pragma once

#include <string_view>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/i18n/result.hpp"

namespace corvane::i18n {

// The seed files of the build: UTF-8, a first line "module\tkey\tzh\ten",
// then one row of four TAB-separated fields per line, with "\\", "\n" and
// "\t" escapes inside fields. Empty lines are skipped.
I18nResult<std::vector<I18nRow>> parse_seed_tsv(std::string_view text);

}  // namespace corvane::i18n
