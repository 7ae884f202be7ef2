#include "common/util/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <iostream>

namespace corvane::util {

std::string new_uuid_v4() {
  try {
    // Reads the system's entropy on every call; nothing to seed or share.
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
  } catch (const std::exception&) {
    std::cerr << "[corvane] 无法获取随机数\n";
    std::abort();
  }
}

}  // namespace corvane::util
