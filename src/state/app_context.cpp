/*
 * Gives checked access to the context's state pointers; each accessor throws AppError when its
 * pointer is unset.
 */
#include "state/app_context.h"

#include "base/app_error.h"

namespace cv {

AppState& AppContext::app_state() const {
  if (!state) throw AppError::other("state not managed for field `state`");
  return *state;
}

netplay::NetplayState& AppContext::netplay() const {
  if (!net) throw AppError::other("state not managed for field `net`");
  return *net;
}

}  // namespace cv
