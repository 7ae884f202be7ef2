#pragma once

// Keys that older peers skip, joined to a record whose own form stays as it
// was: the record's compact object, then the extra record's members.

#include <string>

#include "common/json/record.hpp"

namespace corvane {

template <class Extra>
std::string with_extra_keys(std::string object_text, const Extra& extra) {
  const std::string members = json::to_json(extra);
  // Both are objects; an extra record with nothing to say adds nothing.
  if (members.size() > 2 && object_text.size() >= 2 && object_text.back() == '}') {
    object_text.pop_back();
    if (object_text.size() > 1) object_text += ',';
    object_text.append(members, 1);
  }
  return object_text;
}

}  // namespace corvane
