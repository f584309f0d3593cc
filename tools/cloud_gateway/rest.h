#pragma once

// The part of the backend's REST dialect (PostgREST under /rest/v1/) that the
// host and the interface's client library use, over any table, view or
// function of the `public` schema:
//   GET/HEAD  rows: filters (eq neq gt gte lt lte like ilike match imatch is in,
//             not., or=(…)/and=(…) with nested groups), select with aliases and
//             casts to a known type, order, limit/offset, Prefer count=exact →
//             Content-Range, Accept: application/vnd.pgrst.object+json for one
//             object
//   POST      insert an object or an array of objects; on_conflict with
//             Prefer resolution=merge-duplicates|ignore-duplicates
//   PATCH     update the filtered rows; DELETE the filtered rows
//             (Prefer return=minimal|representation on all three)
//   rpc/NAME  call a function with named arguments (POST body or GET query)
// Every statement runs in one transaction under the caller's role, with its
// claims in `request.jwt.claims`, so the row-level security applies.

#include <string_view>

#include "http.h"
#include "pg.h"

namespace gateway {

class Rest {
 public:
  explicit Rest(PgPool& pool) : pool_(pool) {}

  // `resource` is what follows "/rest/v1/".
  Response handle(const Request& request, const Caller& caller, std::string_view resource);

 private:
  PgPool& pool_;
};

// A PostgREST-style error body: {"code","details","hint","message"}.
std::string error_body(std::string_view code, std::string_view message, const std::string* details = nullptr,
                       const std::string* hint = nullptr);

}  // namespace gateway
