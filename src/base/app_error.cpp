/*
 * Builds an AppError's display text once, at construction, by putting a prefix chosen by its kind
 * in front of the detail.
 */
#include "base/app_error.h"

namespace cv {
namespace {

std::string format_display(AppError::Kind kind, const std::string& detail) {
  switch (kind) {
    case AppError::Kind::Database: return "database error: " + detail;
    case AppError::Kind::Io: return "io error: " + detail;
    case AppError::Kind::Network: return "network error: " + detail;
    case AppError::Kind::Serialization: return "serialization error: " + detail;
    // This kind drops the detail, so state_locked always shows this fixed text.
    case AppError::Kind::StateLocked: return "state is locked or unavailable";
    case AppError::Kind::NotFound: return "not found: " + detail;
    case AppError::Kind::InvalidInput: return "invalid input: " + detail;
    case AppError::Kind::Other: return detail;
  }
  // Reached only for a value outside the enum; the detail is shown bare, as for Other.
  return detail;
}

}  // namespace

AppError::AppError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), display_(format_display(kind_, detail_)) {}

}  // namespace cv
