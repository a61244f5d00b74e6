// The text of a caught exception, for log and console lines.
#pragma once

#include <exception>
#include <string>

namespace quorvel {

inline std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quorvel
