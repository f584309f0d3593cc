// The gateway speaks the backend's dialect: the key and token checks, the
// REST forms the host and the interface's client library use, the answers
// to refusals, and the sign-in routes.

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/cloud_backend.h"

namespace {

using nlohmann::json;
using cv::test::CloudBackend;
using cv::test::CloudUser;

// Current Unix time in seconds, used to mint a token whose expiry has already passed.
long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every test shares one backend and so sees rows left by others; each signs up its own users and
// filters on their ids.
class Gateway : public ::testing::Test {
 protected:
  Gateway() : backend_(CloudBackend::shared()) {}
  CloudBackend& backend_;
};

TEST_F(Gateway, KeysAndTokensAreChecked) {
  CloudUser user = backend_.sign_up("keys");
  cv::net::HttpOptions o;
  cv::net::HttpClient client(o);
  // With no apikey header at all, the gateway refuses before looking at any token.
  auto bare = client.get(backend_.url() + "/rest/v1/profiles");
  EXPECT_EQ(bare.status, 401);
  EXPECT_EQ(json::parse(bare.body)["message"], "No API key found in request");
  auto wrong_key = client.get(backend_.url() + "/rest/v1/profiles", {{"apikey", "not-a-key"}});
  EXPECT_EQ(wrong_key.status, 401);
  EXPECT_EQ(json::parse(wrong_key.body)["message"], "Invalid API key");

  std::string forged = user.access_token;
  // Swapping the last character of a valid token breaks its signature; choosing B when it is A
  // guarantees a change.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  // The claims are those of a real session for this user, minted by the backend, but with `exp`
  // five seconds in the past.
  const std::string expired = backend_.mint(R"({"role":"authenticated","sub":")" + user.id + R"(","exp":)" + std::to_string(now() - 5) + "}");
  const std::string other_secret_like = "eyJhbGciOiJub25lIn0.eyJyb2xlIjoic2VydmljZV9yb2xlIn0.";
  struct Case {
    std::string token;
    std::string code;
  };
  // Forged, unsigned-looking and garbage tokens all get PGRST301. Only the expired one gets
  // PGRST303, so the code tells expiry apart from every other bad token.
  for (const auto& c : {Case{forged, "PGRST301"}, Case{expired, "PGRST303"}, Case{other_secret_like, "PGRST301"}, Case{"x", "PGRST301"}}) {
    auto r = backend_.call("GET", "/rest/v1/profiles", c.token);
    EXPECT_EQ(r.status, 401) << c.token;
    EXPECT_EQ(json::parse(r.body)["code"], c.code) << r.body;
  }
  // A good token of another role is that role: anonymous callers see no profiles.
  auto anon = backend_.call("GET", "/rest/v1/profiles", backend_.mint(R"({"role":"anon"})"));
  // A token that checks out but carries the anon role is refused by grants, not by the token
  // check: code 42501.
  EXPECT_EQ(anon.status, 401);  // no grant to the anonymous role
  EXPECT_EQ(json::parse(anon.body)["code"], "42501");
}

TEST_F(Gateway, RefusalsAnswerAsTheHostedServiceDoes) {
  CloudUser a = backend_.sign_up("refa"), b = backend_.sign_up("refb");
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* code;
  };
  // In order: an unknown table, an unknown function, a profile reusing another user's username
  // (unique violation), a message insert that row-level security refuses, a malformed uuid, an
  // unknown column and an unknown filter operator.
  const Case cases[] = {
      {"GET", "nothing_here", "", 404, "PGRST205"},
      {"POST", "rpc/no_such_function", "{}", 404, "PGRST202"},
      {"POST", "profiles", R"({"id":")" + a.id + R"(","username":")" + b.username + R"("})", 409, "23505"},
      {"POST", "cv_messages", R"({"sender":")" + a.id + R"(","recipient":")" + b.id + R"(","body":"x"})", 403, "42501"},
      {"GET", "profiles?id=eq.not-a-uuid", "", 400, "22P02"},
      {"GET", "profiles?nope=eq.1", "", 400, "42703"},
      {"GET", "profiles?id=zz.1", "", 400, "PGRST100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = backend_.call(c.method, "/rest/v1/" + c.path, a.access_token, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(json::parse(r.body)["code"], c.code) << r.body;
    // Refusals carry the cross-origin header too, so browser clients can read the error body.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_NE(backend_.call("POST", "/rest/v1/cv_messages", a.access_token,
                          R"({"sender":")" + a.id + R"(","recipient":")" + b.id + R"(","body":"x"})")
                .body.find("row-level security"),
            std::string::npos);
}

TEST_F(Gateway, ReadsFilterSelectOrderAndCount) {
  CloudUser a = backend_.sign_up("reada");
  // Rows through the service role: an array insert of four invites-free friendships and profiles to read back.
  std::vector<CloudUser> others;
  for (int i = 0; i < 4; ++i) others.push_back(backend_.sign_up("readb" + std::to_string(i)));
  json rows = json::array();
  // The first two friendships are accepted and the last two pending; the cases below count from
  // this split.
  for (int i = 0; i < 4; ++i) rows.push_back({{"requester", a.id}, {"addressee", others[i].id}, {"status", i < 2 ? "accepted" : "pending"}});
  auto made = backend_.as_service("POST", "/rest/v1/cv_friendships", rows.dump(), {{"Prefer", "return=representation"}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(json::parse(made.body).size(), 4u);

  // Every query is limited to this user's requests, so rows from other tests on the shared backend
  // never count.
  const std::string mine = "cv_friendships?requester=eq." + a.id;
  struct Case {
    std::string query;
    size_t rows;
    std::string first_status;
  };
  // Worked counts: `in.()` matches none. The `or=` takes the 2 pending plus the 1 accepted row to
  // others[0], giving 3. The `not.or` leaves only the accepted row to others[1]. Ordering by
  // status puts the two accepted rows first, so offset 1 still starts on an accepted one.
  const Case cases[] = {
      {mine + "&status=eq.accepted", 2, "accepted"},
      {mine + "&status=neq.accepted", 2, "pending"},
      {mine + "&status=in.(pending,\"x,y\")", 2, "pending"},
      {mine + "&status=in.()", 0, ""},
      {mine + "&or=(status.eq.pending,and(addressee.eq." + others[0].id + ",status.eq.accepted))", 3, ""},
      {mine + "&not.or=(status.eq.pending,addressee.eq." + others[0].id + ")", 1, "accepted"},
      {mine + "&status=not.eq.pending", 2, "accepted"},
      {mine + "&created_at=gt.now()", 0, ""},
      {mine + "&created_at=lt.now()&updated_at=not.is.null", 4, ""},
      {mine + "&status=ilike.PEND*", 2, "pending"},
      {mine + "&order=status.asc,addressee.desc&limit=2&offset=1", 2, "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = backend_.call("GET", "/rest/v1/" + c.query, a.access_token);
    ASSERT_EQ(r.status, 200) << r.body;
    auto got = json::parse(r.body);
    EXPECT_EQ(got.size(), c.rows);
    // Cases without a first status have no fixed row order, so only their size is checked.
    if (!c.first_status.empty() && !got.empty()) {
      EXPECT_EQ(got[0]["status"], c.first_status);
    }
  }

  // `new:old` renames a column and `::text` casts it, so the boolean comes back as the string
  // "true".
  auto aliased = json::parse(backend_.call("GET", "/rest/v1/profiles?id=eq." + a.id + "&select=user_id:id,name:username,discoverable::text",
                                           a.access_token).body);
  EXPECT_EQ(aliased.dump(), json::array({{{"user_id", a.id}, {"name", a.username}, {"discoverable", "true"}}}).dump());

  // With count=exact and a limit below the total, the answer is 206 Partial Content with the range
  // 0-2 out of 4 rows.
  auto counted = backend_.call("GET", "/rest/v1/" + mine + "&select=id&limit=3", a.access_token, {}, {{"Prefer", "count=exact"}});
  EXPECT_EQ(counted.status, 206);
  EXPECT_EQ(counted.header("Content-Range"), "0-2/4");
  // HEAD answers with headers only; the two pending rows give 0-1/2.
  auto head = backend_.call("HEAD", "/rest/v1/" + mine + "&status=eq.pending", a.access_token, {}, {{"Prefer", "count=exact"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Range"), "0-1/2");
  // With no rows there is no range to give, so only the total follows the star.
  EXPECT_EQ(backend_.call("GET", "/rest/v1/" + mine + "&status=eq.none", a.access_token, {}, {{"Prefer", "count=exact"}})
                .header("Content-Range"),
            "*/0");

  // The client library's single-row read: "select=id, username" spelled with a blank, one object back.
  const std::vector<std::pair<std::string, std::string>> one_object = {{"Accept", "application/vnd.pgrst.object+json"}};
  // %2C+ decodes to a comma and a blank, as the client library sends it. The object Accept type
  // returns one JSON object instead of an array.
  auto single = backend_.call("GET", "/rest/v1/profiles?select=id%2C+username&id=eq." + a.id, a.access_token, {}, one_object);
  EXPECT_EQ(single.status, 200);
  EXPECT_EQ(json::parse(single.body), json({{"id", a.id}, {"username", a.username}}));
  // The same Accept type on four rows is refused with 406, since they cannot be one object.
  EXPECT_EQ(backend_.call("GET", "/rest/v1/" + mine, a.access_token, {}, one_object).status, 406);
}

// Names, casts and keywords from the query string are quoted or taken from a
// list of our own, and a NUL byte cannot cut a value short: none of them can
// change the SQL. No answer may hold the database's roles, which only added
// SQL could read.
TEST_F(Gateway, QueryTextNeverBecomesSql) {
  CloudUser a = backend_.sign_up("inject");
  // If this text reached the SQL, it would read role names into the answer.
  const std::string union_roles = " from profiles union select rolname from pg_roles union select username";
  struct Case {
    const char* method;
    std::string path;
    int status;
  };
  // Each case hides that text or a quote, cast, embedded resource, NUL byte or extra statement in
  // a different part of the query string: select, alias, cast type, order, filter column, filter
  // value, on_conflict and columns. Every one must end in 400.
  const Case cases[] = {
      {"GET", "profiles?select=username::text" + union_roles, 400},
      {"GET", "profiles?select=n:username::text" + union_roles, 400},
      {"GET", "profiles?select=username::pg_authid", 400},
      {"GET", "profiles?select=username::text[]" + union_roles, 400},
      {"GET", "profiles?select=x\":username" + union_roles + " --", 400},
      {"GET", "profiles?select=*,pg_roles(rolname)", 400},
      {"GET", "profiles?order=username" + union_roles, 400},
      {"GET", "profiles?username\") or true or (\"x=eq.1", 400},
      {"GET", "profiles?username=eq.x%00' or true --", 400},
      {"POST", "cv_blocks?on_conflict=blocker) do nothing; select rolname from pg_roles --", 400},
      {"POST", "cv_blocks?columns=blocker\") select rolname from pg_roles --", 400},
  };
  // The POST cases carry a valid body, so any refusal comes from the query string alone.
  const std::string block = R"([{"blocker":")" + a.id + R"(","blocked":")" + a.id + R"("}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path;
    // Only blanks and double quotes are percent-encoded by hand; parentheses, semicolons and %00
    // reach the gateway as written.
    for (char ch : c.path) path += ch == ' ' ? std::string("%20") : ch == '"' ? std::string("%22") : std::string(1, ch);
    // `return=representation` means that a write which did run would echo rows, so the checks
    // would see it.
    auto r = backend_.call(c.method, "/rest/v1/" + path, a.access_token, std::string(c.method) == "POST" ? block : "",
                           {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    // pg_monitor is a role every PostgreSQL server has, so it appears in the body only if role
    // names were read.
    EXPECT_EQ(r.body.find("pg_monitor"), std::string::npos) << r.body;
  }

  // Known types still cast, however they are spelled.
  auto cast = backend_.call("GET", "/rest/v1/profiles?id=eq." + a.id + "&select=name:username::Character%20%20Varying,discoverable::TEXT",
                            a.access_token);
  // The cast type matches whatever its case and its repeated blanks.
  ASSERT_EQ(cast.status, 200) << cast.body;
  EXPECT_EQ(json::parse(cast.body), json::array({{{"name", a.username}, {"discoverable", "true"}}}));
}

TEST_F(Gateway, WritesUpsertUpdateAndDelete) {
  CloudUser a = backend_.sign_up("writea"), b = backend_.sign_up("writeb");
  const std::string block = R"([{"blocker":")" + a.id + R"(","blocked":")" + b.id + R"("}])";
  // With ignore-duplicates and return=minimal, a stored row answers 201 with an empty body.
  auto first = backend_.call("POST", "/rest/v1/cv_blocks?on_conflict=blocker,blocked", a.access_token, block,
                             {{"Prefer", "resolution=ignore-duplicates,return=minimal"}});
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "");
  // Repeating the same block is still 201, since the duplicate is skipped quietly.
  EXPECT_EQ(backend_.call("POST", "/rest/v1/cv_blocks?on_conflict=blocker,blocked", a.access_token, block,
                          {{"Prefer", "resolution=ignore-duplicates,return=minimal"}})
                .status,
            201);
  // Without `on_conflict` and a resolution, the same row is a plain insert and hits the unique
  // key: 409.
  EXPECT_EQ(backend_.call("POST", "/rest/v1/cv_blocks", a.access_token, block).status, 409);

  // With merge-duplicates, the existing profile row is updated in place and returned.
  auto upsert = backend_.call("POST", "/rest/v1/profiles?on_conflict=id", a.access_token,
                              R"([{"id":")" + a.id + R"(","username":")" + a.username + R"(","display_name":"A","discoverable":false}])",
                              {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  ASSERT_EQ(upsert.status, 201) << upsert.body;
  EXPECT_EQ(json::parse(upsert.body)[0]["display_name"], "A");

  // A PATCH with representation returns the changed rows as an array.
  auto patched = backend_.call("PATCH", "/rest/v1/profiles?id=eq." + a.id, a.access_token, R"({"display_name":"Ay"})",
                               {{"Prefer", "return=representation"}});
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(json::parse(patched.body)[0]["display_name"], "Ay");
  // Columns the signed-in role may not write are refused whole.
  EXPECT_EQ(backend_.call("PATCH", "/rest/v1/profiles?id=eq." + a.id, a.access_token, R"({"created_at":"2020-01-01T00:00:00Z"})").status,
            403);

  // The first delete removes and returns the one block made above.
  auto removed = backend_.call("DELETE", "/rest/v1/cv_blocks?blocker=eq." + a.id, a.access_token, {}, {{"Prefer", "return=representation"}});
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(json::parse(removed.body).size(), 1u);
  // Nothing is left to delete and no representation is asked for, so the answer is 204 with no
  // body.
  EXPECT_EQ(backend_.call("DELETE", "/rest/v1/cv_blocks?blocker=eq." + a.id, a.access_token).status, 204);
}

TEST_F(Gateway, SignInRoutesKeepSessionsAndCodes) {
  CloudUser user = backend_.sign_up("auth", false, "first pass 1");
  EXPECT_FALSE(user.access_token.empty());
  // Sends to an auth route with the API version header the client library adds; the token is empty
  // unless given.
  auto post = [&](const std::string& path, const json& body, const std::string& token = {}) {
    return backend_.call("POST", "/auth/v1/" + path, token, body.dump(), {{"X-Supabase-Api-Version", "2024-01-01"}});
  };
  // Reads the error's `code` string; a body without one throws on `get`, which fails the test.
  auto code_of = [](const cv::net::HttpResponse& r) { return json::parse(r.body)["code"].get<std::string>(); };

  // A wrong password gets the exact two-field body, with no hint of whether the address exists.
  auto wrong = post("token?grant_type=password", {{"email", user.email}, {"password", "nope nope"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(json::parse(wrong.body), json({{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}}));
  auto signed_in = post("token?grant_type=password", {{"email", user.email}, {"password", "first pass 1"}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  auto session = json::parse(signed_in.body);
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["user"]["id"], user.id);
  EXPECT_EQ(session["user"]["user_metadata"]["username"], user.username);

  // Refresh tokens turn over once.
  auto refreshed = post("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
  // Refreshing returns a new refresh token, and the old one is spent.
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_NE(json::parse(refreshed.body)["refresh_token"], session["refresh_token"]);
  auto reused = post("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(code_of(reused), "refresh_token_already_used");
  // A token never issued is told apart from one already used.
  EXPECT_EQ(code_of(post("token?grant_type=refresh_token", {{"refresh_token", "unknown"}})), "refresh_token_not_found");

  // An unconfirmed account cannot sign in; a wrong or stale code does not confirm it.
  const std::string email = "late." + user.email;
  // The username must differ from the first user's, since a taken username fails signup, as shown
  // further down.
  ASSERT_EQ(post("signup", {{"email", email}, {"password", "pass word 2"}, {"data", {{"username", user.username + "x"}}}}).status, 200);
  EXPECT_EQ(code_of(post("token?grant_type=password", {{"email", email}, {"password", "pass word 2"}})), "email_not_confirmed");
  // The code is read before the resend, so it can be shown stale afterwards.
  const std::string stale = backend_.last_code(email, "signup");
  ASSERT_EQ(post("resend", {{"type", "signup"}, {"email", email}}).status, 200);
  const std::string fresh = backend_.last_code(email, "signup");
  // If the resend reissued the same code, the stale check is skipped, because that code is still
  // the valid one.
  if (stale != fresh) {
    auto old = post("verify", {{"type", "signup"}, {"email", email}, {"token", stale}});
    EXPECT_EQ(old.status, 403);
    EXPECT_EQ(json::parse(old.body)["message"], "Token has expired or is invalid");
  }
  EXPECT_EQ(post("verify", {{"type", "signup"}, {"email", email}, {"token", fresh}}).status, 200);
  // A code confirms only once; a second use of it is refused.
  EXPECT_EQ(post("verify", {{"type", "signup"}, {"email", email}, {"token", fresh}}).status, 403);  // used up

  // Password reset with a mailed code, then the new password signs in.
  ASSERT_EQ(post("recover", {{"email", user.email}}).status, 200);
  // A valid recovery code returns a session whose access token may set a new password.
  auto recovered = post("verify", {{"type", "recovery"}, {"email", user.email}, {"token", backend_.last_code(user.email, "recovery")}});
  ASSERT_EQ(recovered.status, 200);
  const std::string token = json::parse(recovered.body)["access_token"];
  auto changed = backend_.call("PUT", "/auth/v1/user", token, json({{"password", "second pass 2"}}).dump());
  EXPECT_EQ(changed.status, 200);
  // The new password signs in, and the recovery token still identifies the same account.
  EXPECT_EQ(post("token?grant_type=password", {{"email", user.email}, {"password", "second pass 2"}}).status, 200);
  EXPECT_EQ(json::parse(backend_.call("GET", "/auth/v1/user", token).body)["email"], user.email);

  // Taken addresses and weak passwords, as the service words them.
  EXPECT_EQ(code_of(post("signup", {{"email", "short@example.test"}, {"password", "12345"}})), "weak_password");
  auto taken_name = post("signup", {{"email", "other." + user.email}, {"password", "pass word 3"}, {"data", {{"username", user.username}}}});
  // A taken username fails inside the database during signup and answers 500 with the service's
  // generic wording.
  EXPECT_EQ(taken_name.status, 500);
  EXPECT_EQ(json::parse(taken_name.body)["message"], "Database error saving new user");

  // Signing out ends the refresh tokens.
  const std::string refresh = json::parse(refreshed.body)["refresh_token"];
  // Signing out uses the session from the refresh above and answers 204 with no body.
  EXPECT_EQ(post("logout", json::object(), json::parse(refreshed.body)["access_token"]).status, 204);
  // The refresh token of the signed-out session is refused from then on.
  EXPECT_EQ(post("token?grant_type=refresh_token", {{"refresh_token", refresh}}).status, 400);
}

}  // namespace
