/*
 * Answers the REST routes over PostgreSQL. The resource is either a table or view in the public
 * schema or rpc/ followed by a function name. The query string, the Prefer and Accept headers and
 * the JSON body become one parameterised statement. Rest::handle leases a pooled connection, opens
 * a transaction, switches to the caller's role with become, and dispatches to read_rows,
 * insert_rows, update_rows, delete_rows or call_function. Client values travel only as $n
 * parameters gathered in Sql, names go through quote_ident, and casts pass through cast_type's
 * list. Malformed requests throw BadRequest and SQL failures throw PgError, and handle turns both
 * into JSON error bodies with a status.
 */
#include "rest.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace gateway {

using nlohmann::json;

namespace {

// A refusal of the request itself, answered before any SQL runs.
struct BadRequest {
  // The HTTP status and the finished JSON error text that Rest::handle sends back unchanged.
  int status;
  std::string body;
};

// Throwing lets any parsing helper stop at once. Rest::handle catches it after in_transaction has
// rolled back.
[[noreturn]] void bad(int status, std::string_view code, std::string_view message, const std::string* details = nullptr) {
  throw BadRequest{status, error_body(code, message, details)};
}

// Makes any text one SQL identifier by doubling double quotes, so a"b becomes "a""b". Quoting also
// keeps case, so Col and col name different columns.
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Splits at commas outside parentheses and double quotes.
std::vector<std::string> split_top(std::string_view s) {
  // Example: a,b(c,d),"e,f" gives a, b(c,d) and "e,f". Parts keep their quotes and surrounding
  // blanks, and empty input gives one empty part.
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      cur += c;
      // Inside quotes a backslash carries the next character along, so \" does not end the quoted
      // run.
      if (c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  parts.push_back(cur);
  return parts;
}

// A value written in double quotes inside a list or a logic tree.
std::string unquote(std::string_view v) {
  // A backslash keeps the next character unless it stands just before the closing quote, so "a\"b"
  // gives a"b.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// The type of a cast in `select=`, spelled as PostgreSQL knows it, or nothing
// for a name outside this list. The client's spelling never reaches the SQL.
std::optional<std::string> cast_type(std::string_view written) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"text", "text"}, {"varchar", "varchar"}, {"character varying", "varchar"}, {"char", "char"}, {"character", "char"},
      {"smallint", "smallint"}, {"int2", "smallint"}, {"integer", "integer"}, {"int", "integer"}, {"int4", "integer"},
      {"bigint", "bigint"}, {"int8", "bigint"}, {"numeric", "numeric"}, {"decimal", "numeric"}, {"real", "real"},
      {"float4", "real"}, {"double precision", "double precision"}, {"float8", "double precision"},
      {"boolean", "boolean"}, {"bool", "boolean"}, {"json", "json"}, {"jsonb", "jsonb"}, {"uuid", "uuid"},
      {"date", "date"}, {"time", "time"}, {"timetz", "timetz"}, {"timestamp", "timestamp"},
      {"timestamptz", "timestamptz"}, {"interval", "interval"}, {"bytea", "bytea"}};
  // Letter case and runs of blanks do not matter ("Double  Precision").
  std::string name;
  bool blank = false;
  // Leading blanks are dropped because blank is set only once name has text. Inner runs become one
  // space, and a trailing run is never written, so " Double  Precision " becomes "double
  // precision".
  for (char c : written) {
    if (c == ' ') {
      blank = !name.empty();
      continue;
    }
    if (blank) name += ' ';
    blank = false;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  bool array = false;
  // The array suffix is set aside and added back after the lookup. For example, "int []" becomes
  // "int " and then "int", is found as integer, and returns integer[]. A bare "[]" is too short to
  // count and fails the lookup.
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
    array = true;
    name.resize(name.size() - 2);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  auto it = types.find(name);
  if (it == types.end()) return std::nullopt;
  return array ? it->second + "[]" : it->second;
}

// --- filters -------------------------------------------------------------

class Sql {
 public:
  // Numbers follow call order, so the first value added is $1. Every builder of one statement must
  // share the same Sql.
  std::string param(std::string value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  Params params;
};

// Example: column age with "not.eq.5" gives not ("age" = $1) and adds 5 as a parameter. The
// operator is the text up to the first dot after an optional not., and the value is all the rest,
// so a value may contain dots.
std::string render_leaf(const std::string& column, std::string_view op_and_value, Sql& sql) {
  std::string_view rest = op_and_value;
  bool negate = false;
  if (rest.substr(0, 4) == "not.") {
    negate = true;
    rest.remove_prefix(4);
  }
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) bad(400, "PGRST100", "failed to parse filter (" + std::string(op_and_value) + ")");
  const std::string op(rest.substr(0, dot));
  const std::string value(rest.substr(dot + 1));
  const std::string col = quote_ident(column);
  std::string expr;
  static const std::map<std::string, std::string> comparisons = {
      {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="},
      {"like", "like"}, {"ilike", "ilike"}, {"match", "~"}, {"imatch", "~*"}};
  if (auto it = comparisons.find(op); it != comparisons.end()) {
    std::string v = value;
    // The wildcard * becomes %, so like.ab* matches values that start with ab.
    if (op == "like" || op == "ilike") std::replace(v.begin(), v.end(), '*', '%');
    expr = col + " " + it->second + " " + sql.param(std::move(v));
  } else if (op == "is") {
    // is accepts only these keywords, in any letter case, and adds no parameter.
    static const std::map<std::string, std::string> states = {
        {"null", "is null"}, {"not_null", "is not null"}, {"true", "is true"}, {"false", "is false"}, {"unknown", "is unknown"}};
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto st = states.find(lower);
    if (st == states.end()) bad(400, "PGRST100", "failed to parse filter (" + std::string(op_and_value) + ")");
    expr = col + " " + st->second;
  } else if (op == "in") {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
      bad(400, "PGRST100", "failed to parse filter (" + std::string(op_and_value) + ")");
    // Example: in.(1,"a,b") gives two parameters, 1 and a,b. in.() gives false, which matches no
    // row instead of producing "in ()".
    std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
    std::vector<std::string> items;
    if (!inner.empty())
      for (auto& item : split_top(inner)) items.push_back(unquote(item));
    if (items.empty()) {
      expr = "false";
    } else {
      expr = col + " in (";
      for (size_t i = 0; i < items.size(); ++i) expr += (i ? ", " : "") + sql.param(std::move(items[i]));
      expr += ")";
    }
  } else {
    bad(400, "PGRST100", "failed to parse filter (" + std::string(op_and_value) + ")", nullptr);
  }
  return negate ? "not (" + expr + ")" : expr;
}

std::string render_group(std::string_view inner, bool is_or, Sql& sql);

// One item of a logic tree: a nested group or "column.op.value".
std::string render_item(std::string_view item, Sql& sql) {
  // A not. prefix is taken here only before and( or or(. On a leaf it stays in the text, and
  // render_leaf reads it as a negated operator.
  std::string s = trim(item);
  bool negate = false;
  std::string_view v = s;
  if (v.substr(0, 4) == "not." && (v.substr(4, 4) == "and(" || v.substr(4, 3) == "or(")) {
    negate = true;
    v.remove_prefix(4);
  }
  // Groups recurse through render_group, so and(a.eq.1,or(b.eq.2,c.eq.3)) gives ("a" = $1 and ("b"
  // = $2 or "c" = $3)).
  for (const auto& [prefix, is_or] : {std::pair<std::string_view, bool>{"and(", false}, {"or(", true}}) {
    if (v.substr(0, prefix.size()) == prefix && v.back() == ')') {
      std::string group = render_group(v.substr(prefix.size(), v.size() - prefix.size() - 1), is_or, sql);
      return negate ? "not " + group : group;
    }
  }
  const size_t dot = v.find('.');
  if (dot == std::string_view::npos) bad(400, "PGRST100", "failed to parse logic tree (" + s + ")");
  std::string column(v.substr(0, dot));
  std::string_view rest = v.substr(dot + 1);
  // A quoted value keeps commas and parentheses; strip its quotes after the operator.
  std::string op_value(rest);
  // Example: name.eq."a,b" leaves op_value as eq."a,b", which becomes eq.a,b, so the comma is part
  // of the value.
  if (const size_t q = op_value.find(".\""); q != std::string::npos && op_value.back() == '"')
    op_value = op_value.substr(0, q + 1) + unquote(op_value.substr(q + 1));
  return render_leaf(column, op_value, sql);
}

// The parentheses around each group keep nested or-groups from mixing with the and that joins
// top-level terms.
std::string render_group(std::string_view inner, bool is_or, Sql& sql) {
  std::string out = "(";
  auto items = split_top(inner);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += is_or ? " or " : " and ";
    out += render_item(items[i], sql);
  }
  return out + ")";
}

// These query keys shape the answer rather than filter rows; where_clause and call_function skip
// them.
const std::set<std::string>& reserved_params() {
  static const std::set<std::string> names = {"select", "order", "limit", "offset", "on_conflict", "columns"};
  return names;
}

// The WHERE clause of every filter in the query string ("true" for none).
std::string where_clause(const Request& request, Sql& sql) {
  std::vector<std::string> terms;
  // Every remaining key becomes one term, and all terms are joined with and. A repeated key adds
  // another term, so age=gt.1&age=lt.9 keeps both limits.
  for (const auto& [key, value] : request.query) {
    if (reserved_params().count(key)) continue;
    std::string k = key;
    bool negate = false;
    // Only not.or and not.and are read as negated trees. Any other key starting with not. reaches
    // the dot check below and is refused.
    if (k.rfind("not.", 0) == 0 && (k == "not.or" || k == "not.and")) {
      negate = true;
      k = k.substr(4);
    }
    if (k == "or" || k == "and") {
      if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        bad(400, "PGRST100", "failed to parse logic tree (" + value + ")");
      std::string group = render_group(std::string_view(value).substr(1, value.size() - 2), k == "or", sql);
      terms.push_back(negate ? "not " + group : group);
      continue;
    }
    if (k.find('.') != std::string::npos || k.find("->") != std::string::npos)
      bad(400, "PGRST100", "filters on embedded resources or JSON paths are not served here (" + k + ")");
    terms.push_back(render_leaf(k, value, sql));
  }
  // Returning true keeps "where true" valid SQL when nothing filters.
  if (terms.empty()) return "true";
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) out += (i ? " and " : "") + terms[i];
  return out;
}

// --- select, order, limits -------------------------------------------------

std::string select_list(const Request& request) {
  // alias:column::type gives "column"::type as "alias", and a cast without an alias keeps the
  // column's own name through as "column". An absent, blank or all-empty select gives *.
  auto s = request.param("select");
  if (!s || trim(*s).empty()) return "*";
  std::string out;
  for (const auto& raw : split_top(*s)) {
    std::string item = trim(raw);
    if (item.empty()) continue;
    if (item.find('(') != std::string::npos)
      bad(400, "PGRST100", "embedded resources are not served here (" + item + ")");
    std::string alias;
    // A colon starts an alias only when it is not the first of "::", so age::text is a cast and
    // a:b::int is alias a of b cast to integer.
    if (const size_t colon = item.find(':'); colon != std::string::npos && item.compare(colon, 2, "::") != 0) {
      alias = trim(item.substr(0, colon));
      item = trim(item.substr(colon + 1));
    }
    std::string cast;
    if (const size_t cc = item.find("::"); cc != std::string::npos) {
      const std::string written = trim(item.substr(cc + 2));
      item = trim(item.substr(0, cc));
      auto known = cast_type(written);
      if (!known) bad(400, "PGRST100", "failed to parse select (" + written + ")");
      cast = *known;
    }
    // Anything other than * is quoted as one identifier, so an item is always read as a column
    // name, never as an expression.
    std::string expr = item == "*" ? "*" : quote_ident(item);
    if (!cast.empty()) expr += "::" + cast;
    if (!alias.empty()) {
      expr += " as " + quote_ident(alias);
    } else if (!cast.empty()) {
      expr += " as " + quote_ident(item);
    }
    out += (out.empty() ? "" : ", ") + expr;
  }
  return out.empty() ? "*" : out;
}

// Example: order=age.desc.nullslast,name gives " order by "age" desc nulls last, "name"". The
// column is the text before the first dot. The leading space lets read_rows append the result
// straight after the where clause.
std::string order_clause(const Request& request) {
  auto o = request.param("order");
  if (!o || o->empty()) return "";
  std::string out;
  for (const auto& raw : split_top(*o)) {
    std::string item = trim(raw);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot; (dot = item.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(item.substr(start, dot - start));
    parts.push_back(item.substr(start));
    std::string term = quote_ident(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "asc") term += " asc";
      else if (parts[i] == "desc") term += " desc";
      else if (parts[i] == "nullsfirst") term += " nulls first";
      else if (parts[i] == "nullslast") term += " nulls last";
      else bad(400, "PGRST100", "failed to parse order (" + item + ")");
    }
    out += (out.empty() ? " order by " : ", ") + term;
  }
  return out;
}

// Only 1 to 12 decimal digits pass, so stoll cannot overflow and no value is negative. read_rows
// then writes the number into the SQL as digits rather than as a parameter.
std::optional<long long> count_param(const Request& request, const char* name) {
  auto v = request.param(name);
  if (!v) return std::nullopt;
  if (v->empty() || v->size() > 12 || !std::all_of(v->begin(), v->end(), [](unsigned char c) { return std::isdigit(c); }))
    bad(400, "PGRST100", std::string("failed to parse ") + name + " (" + *v + ")");
  return std::stoll(*v);
}

// --- Prefer -----------------------------------------------------------------

struct Prefer {
  std::string return_kind = "minimal";
  std::string resolution;
  bool count_exact = false;
};

// Items are key=value pairs split at commas. Items without = are skipped, and a later pair
// overwrites an earlier one. Each of exact, planned and estimated asks for the same exact count.
Prefer read_prefer(const Request& request) {
  Prefer p;
  auto h = request.header("prefer");
  if (!h) return p;
  for (const auto& raw : split_top(*h)) {
    std::string item = trim(raw);
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "return") p.return_kind = value;
    if (key == "resolution") p.resolution = value;
    if (key == "count") p.count_exact = value == "exact" || value == "planned" || value == "estimated";
  }
  return p;
}

// When true, rows_response answers a single object or refuses with 406.
bool wants_one_object(const Request& request) {
  auto a = request.header("accept");
  return a && a->find("application/vnd.pgrst.object+json") != std::string::npos;
}

// --- the database side ---------------------------------------------------------

int status_of(const PgError& e, const Caller& caller) {
  // Maps the SQLSTATE to an HTTP status. Examples: 23505 (unique violation) gives 409, 42P01
  // (undefined table) gives 404, a class 08 connection error gives 503, and 42501 gives 401 for
  // the anon role but 403 otherwise. Unlisted codes, such as 22P02 for bad input text, fall
  // through to 400.
  const std::string& s = e.sqlstate;
  auto starts = [&](const char* p) { return s.rfind(p, 0) == 0; };
  if (s == "42501") return caller.role == "anon" ? 401 : 403;
  if (s == "23503" || s == "23505") return 409;
  if (s == "42883" || s == "42P01") return 404;
  if (s == "25006") return 405;
  if (s == "P0001") return 400;
  if (starts("08")) return 503;
  if (starts("0L") || starts("0P") || starts("28")) return 403;
  if (starts("P0") || starts("XX") || starts("09") || starts("25") || starts("2D") || starts("2F") || starts("38") ||
      starts("39") || starts("3B") || starts("40") || starts("53") || starts("54") || starts("55") || starts("57") ||
      starts("58") || s == "42P17")
    return 500;
  return 400;
}

// The SQLSTATE becomes the body's code, and an empty detail or hint becomes null.
Response pg_error_response(const PgError& e, const Caller& caller) {
  return Response::json(status_of(e, caller), error_body(e.sqlstate, e.message, e.detail.empty() ? nullptr : &e.detail,
                                                         e.hint.empty() ? nullptr : &e.hint));
}

// The third argument true makes each setting local to the transaction, so role and claims end at
// commit or rollback and the pooled connection goes back as the gateway's own role. It must
// therefore run inside in_transaction. Later SQL in the transaction runs as the caller and can
// read the claims with current_setting('request.jwt.claims').
void become(PgConnection& c, const Caller& caller, const Request& request) {
  c.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
         "set_config('request.method', $3, true), set_config('request.path', $4, true)",
         {caller.role, caller.claims.dump(), request.method, request.path});
}

// Counts tables, views, materialized views, foreign tables and partitioned tables in public. It
// runs before become, so the lookup does not depend on the caller's grants.
bool relation_exists(PgConnection& c, const std::string& name) {
  auto r = c.exec(
      "select 1 from pg_class c join pg_namespace n on n.oid = c.relnamespace "
      "where n.nspname = 'public' and c.relname = $1 and c.relkind in ('r', 'v', 'm', 'f', 'p')",
      {name});
  return r.rows() > 0;
}

// array_position orders the columns as they stand in the key, and a table without a primary key
// gives an empty list.
std::vector<std::string> primary_key(PgConnection& c, const std::string& table) {
  auto r = c.exec(
      "select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
      "where i.indrelid = ('public.' || quote_ident($1))::regclass and i.indisprimary order by array_position(i.indkey, a.attnum)",
      {table});
  std::vector<std::string> cols;
  for (int i = 0; i < r.rows(); ++i) cols.push_back(r.text(i, 0));
  return cols;
}

std::string content_range(long long offset, long long rows, std::optional<long long> total) {
  std::string range = rows > 0 ? std::to_string(offset) + "-" + std::to_string(offset + rows - 1) : "*";
  return range + "/" + (total ? std::to_string(*total) : "*");
}

// Rows as a JSON array, or the one object the caller asked for.
Response rows_response(const std::string& array_text, long long rows, bool one_object, int status) {
  if (!one_object) return Response::json(status, array_text);
  // With zero or several rows, a one-object request is refused with 406 and the row count in
  // details.
  if (rows != 1) {
    std::string details = "The result contains " + std::to_string(rows) + " rows";
    return Response::json(406, error_body("PGRST116", "JSON object requested, multiple (or no) rows returned", &details));
  }
  json arr = json::parse(array_text);
  Response r = Response::json(status, arr.at(0).dump());
  // headers[0] is the Content-Type that Response::json added first; it is replaced by the object
  // type.
  r.headers[0].second = "application/vnd.pgrst.object+json; charset=utf-8";
  return r;
}

// Applied over a subquery named _r, it returns one row: the rows as a JSON array ('[]' rather than
// null when there are none) and their count.
const char* kAggregate = "coalesce(json_agg(_r), '[]'::json)::text, count(*)";

Response read_rows(PgConnection& c, const Request& request, const std::string& table) {
  Sql sql;
  const std::string where = where_clause(request, sql);
  const std::string from = "public." + quote_ident(table);
  const auto limit = count_param(request, "limit");
  const auto offset = count_param(request, "offset").value_or(0);
  // Filters, order, limit and offset sit inside the subquery, so the aggregate sees only the
  // requested page.
  std::string query = "select " + std::string(kAggregate) + " from (select " + select_list(request) + " from " + from +
                      " where " + where + order_clause(request);
  if (limit) query += " limit " + std::to_string(*limit);
  // An offset of 0 is left out.
  if (offset) query += " offset " + std::to_string(offset);
  query += ") _r";
  auto r = c.exec(query, sql.params);
  const std::string body = r.text(0, 0);
  const long long rows = std::stoll(r.text(0, 1));
  std::optional<long long> total;
  // The total reruns the same where clause without limit or offset. It reuses the same parameters,
  // so the $n numbers still match.
  if (read_prefer(request).count_exact) total = std::stoll(c.exec("select count(*) from " + from + " where " + where, sql.params).text(0, 0));
  int status = 200;
  // Example: limit=10 over 40 matching rows returns 10 rows with status 206.
  if (total && rows < *total) status = 206;
  Response out = rows_response(body, rows, wants_one_object(request), status);
  out.headers.emplace_back("Content-Range", content_range(offset, rows, total));
  // HEAD keeps the status and the Content-Range header but sends no body.
  if (request.method == "HEAD") out.body.clear();
  return out;
}

// Runs a data change; with return=representation the changed rows come back.
Response finish_change(PgConnection& c, const Request& request, const std::string& statement, const Params& params,
                       int minimal_status, int representation_status) {
  // Without return=representation the statement runs as given and there is no body, and the
  // affected count from the command tag is reported only when a count was asked for. With it, the
  // statement becomes a data-modifying CTE with returning *, and select= shapes the returned rows
  // as in a read.
  const Prefer prefer = read_prefer(request);
  if (prefer.return_kind != "representation") {
    auto r = c.exec(statement, params);
    Response out = Response::empty(minimal_status);
    out.headers.emplace_back("Content-Range", "*/" + (prefer.count_exact ? std::to_string(r.affected()) : std::string("*")));
    return out;
  }
  auto r = c.exec("with _w as (" + statement + " returning *) select " + kAggregate + " from (select " + select_list(request) +
                      " from _w) _r",
                  params);
  Response out = rows_response(r.text(0, 0), std::stoll(r.text(0, 1)), wants_one_object(request), representation_status);
  out.headers.emplace_back("Content-Range", "*/*");
  return out;
}

// columns= names the inserted columns and skips the key check. Otherwise every row must carry the
// first row's keys. nlohmann::json keeps object keys sorted, so this compares key sets whatever
// order they were written in.
std::vector<std::string> payload_columns(const Request& request, const json& rows) {
  if (auto cols = request.param("columns")) {
    std::vector<std::string> out;
    for (const auto& c : split_top(*cols))
      if (!trim(c).empty()) out.push_back(trim(c));
    return out;
  }
  if (rows.empty()) return {};
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  for (const auto& row : rows) {
    std::vector<std::string> other;
    for (auto it = row.begin(); it != row.end(); ++it) other.push_back(it.key());
    if (other != keys) bad(400, "PGRST102", "All object keys must match");
  }
  return keys;
}

std::string column_list(const std::vector<std::string>& cols) {
  std::string out;
  for (const auto& c : cols) out += (out.empty() ? "" : ", ") + quote_ident(c);
  return out;
}

Response insert_rows(PgConnection& c, const Request& request, const std::string& table) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) bad(400, "PGRST102", "Empty or invalid json");
  // A single object is inserted as a one-row array.
  if (body.is_object()) body = json::array({body});
  if (!body.is_array() || !std::all_of(body.begin(), body.end(), [](const json& r) { return r.is_object(); }))
    bad(400, "PGRST102", "Empty or invalid json");
  const auto cols = payload_columns(request, body);
  // An empty array or an empty column list answers 201 without running any SQL.
  if (body.empty() || cols.empty()) {
    Response out = Response::empty(201);
    out.headers.emplace_back("Content-Range", "*/*");
    return out;
  }
  const std::string target = "public." + quote_ident(table);
  // json_populate_recordset turns each object into a row of the table's type, converting values to
  // the column types. The whole payload is the one parameter $1. Only the listed columns are
  // inserted, so the rest take their defaults.
  std::string statement = "insert into " + target + " (" + column_list(cols) + ") select " + column_list(cols) +
                          " from json_populate_recordset(null::" + target + ", $1::json)";
  const Prefer prefer = read_prefer(request);
  // Upsert: conflict columns come from on_conflict= or else from the primary key. merge-duplicates
  // overwrites each inserted column from excluded, and ignore-duplicates skips clashing rows.
  if (prefer.resolution == "merge-duplicates" || prefer.resolution == "ignore-duplicates") {
    std::vector<std::string> keys;
    if (auto oc = request.param("on_conflict")) {
      for (const auto& k : split_top(*oc))
        if (!trim(k).empty()) keys.push_back(trim(k));
    } else {
      keys = primary_key(c, table);
    }
    statement += " on conflict (" + column_list(keys) + ")";
    if (prefer.resolution == "ignore-duplicates") {
      statement += " do nothing";
    } else {
      statement += " do update set ";
      for (size_t i = 0; i < cols.size(); ++i)
        statement += (i ? ", " : "") + quote_ident(cols[i]) + " = excluded." + quote_ident(cols[i]);
    }
  }
  return finish_change(c, request, statement, {body.dump()}, 201, 201);
}

Response update_rows(PgConnection& c, const Request& request, const std::string& table) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) bad(400, "PGRST102", "Empty or invalid json");
  const std::string target = "public." + quote_ident(table);
  // An empty object changes nothing and answers 204 before any SQL.
  if (body.empty()) return Response::empty(204);
  Sql sql;
  // The body must be $1 because each set expression below names $1; the filters added afterwards
  // take $2 onwards.
  sql.param(body.dump());
  std::string sets;
  // Each column reads its value from the JSON made into a table row, so the value arrives with the
  // column's type: {"age":5} sets an integer age to 5.
  for (auto it = body.begin(); it != body.end(); ++it)
    sets += (sets.empty() ? "" : ", ") + quote_ident(it.key()) + " = (select " + quote_ident(it.key()) +
            " from json_populate_record(null::" + target + ", $1::json))";
  const std::string where = where_clause(request, sql);
  return finish_change(c, request, "update " + target + " set " + sets + " where " + where, sql.params, 204, 200);
}

Response delete_rows(PgConnection& c, const Request& request, const std::string& table) {
  Sql sql;
  const std::string where = where_clause(request, sql);
  // With no filters the clause is true, and every row visible to the caller's role is deleted.
  return finish_change(c, request, "delete from public." + quote_ident(table) + " where " + where, sql.params, 204, 200);
}

// --- functions ----------------------------------------------------------------

std::string param_text(const json& v) {
  // Strings pass as their bare text and other values as JSON text, so 5 gives 5 and [1,2] gives
  // [1,2]. The call then casts that text to the argument's declared type.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

Response call_function(PgConnection& c, const Request& request, const std::string& name) {
  json args = json::object();
  // GET and HEAD take each non-reserved query pair as a string argument. POST takes a JSON object
  // body, and a blank body means no arguments.
  if (request.method == "GET" || request.method == "HEAD") {
    for (const auto& [k, v] : request.query)
      if (!reserved_params().count(k)) args[k] = v;
  } else if (!trim(request.body).empty()) {
    args = json::parse(request.body, nullptr, false);
    if (!args.is_object()) bad(400, "PGRST102", "Empty or invalid json");
  }
  // Functions with plain named inputs: pick the one whose names fit the arguments.
  auto candidates = c.exec(
      "select p.oid, array_to_json(p.proargnames[1:p.pronargs])::text, "
      "  (select json_agg(format_type(t, null) order by o)::text from unnest(p.proargtypes) with ordinality as a(t, o)), "
      "  p.pronargs - p.pronargdefaults, p.proretset, t.typtype, t.typname "
      "from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type t on t.oid = p.prorettype "
      "where n.nspname = 'public' and p.proname = $1 and p.proargmodes is null",
      {name});
  // Only functions without OUT, INOUT or VARIADIC inputs are listed, since proargmodes is null. A
  // candidate fits when every argument names one of its inputs and its first pronargs -
  // pronargdefaults inputs, those without defaults, are all given. The first fitting row wins.
  for (int i = 0; i < candidates.rows(); ++i) {
    json names = candidates.is_null(i, 1) ? json::array() : json::parse(candidates.text(i, 1));
    json types = candidates.is_null(i, 2) ? json::array() : json::parse(candidates.text(i, 2));
    const int required = std::stoi(candidates.text(i, 3));
    bool fits = true;
    for (auto it = args.begin(); it != args.end(); ++it)
      if (std::find(names.begin(), names.end(), json(it.key())) == names.end()) fits = false;
    for (int a = 0; a < required && fits; ++a)
      if (!names[a].is_string() || !args.contains(names[a].get<std::string>())) fits = false;
    if (!fits) continue;

    Sql sql;
    std::string call = "public." + quote_ident(name) + "(";
    bool first = true;
    // Only the given arguments are passed, by name, each cast to its declared type. A JSON null
    // becomes a null of that type.
    for (size_t a = 0; a < names.size(); ++a) {
      const std::string arg = names[a].get<std::string>();
      if (!args.contains(arg)) continue;
      call += (first ? "" : ", ") + quote_ident(arg) + " => ";
      first = false;
      if (args[arg].is_null()) {
        call += "null::" + types[a].get<std::string>();
      } else {
        call += sql.param(param_text(args[arg])) + "::" + types[a].get<std::string>();
      }
    }
    call += ")";
    const bool returns_set = candidates.text(i, 4) == "t";
    const std::string typtype = candidates.text(i, 5);
    // void functions answer 204 with no body. Set-returning or composite results answer a row
    // array through kAggregate. Any other value is returned as its JSON form, with SQL null as
    // null.
    if (candidates.text(i, 6) == "void") {
      c.exec("select " + call, sql.params);
      return Response::empty(204);
    }
    if (returns_set || typtype == "c") {
      auto r = c.exec("select " + std::string(kAggregate) + " from " + call + " _r", sql.params);
      return rows_response(r.text(0, 0), std::stoll(r.text(0, 1)), wants_one_object(request), 200);
    }
    auto r = c.exec("select to_json(" + call + ")::text", sql.params);
    return Response::json(200, r.is_null(0, 0) ? "null" : r.text(0, 0));
  }
  // When no candidate fits, the 404 names the argument keys that were searched for.
  std::string keys;
  for (auto it = args.begin(); it != args.end(); ++it) keys += (keys.empty() ? "" : ", ") + it.key();
  std::string details = "Searched for the function public." + name + " with parameters " + keys +
                        " or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.";
  return Response::json(404, error_body("PGRST202", "Could not find the function public." + name + "(" + keys + ") in the schema cache",
                                        &details));
}

}  // namespace

// Every error body carries the same four keys, with null for a missing details or hint.
std::string error_body(std::string_view code, std::string_view message, const std::string* details, const std::string* hint) {
  json body = json::object();
  body["code"] = code;
  body["details"] = details ? json(*details) : json(nullptr);
  body["hint"] = hint ? json(*hint) : json(nullptr);
  body["message"] = message;
  return body.dump();
}

Response Rest::handle(const Request& request, const Caller& caller, std::string_view resource) {
  const std::string method = request.method;
  try {
    // acquire throws PgError when opening a new connection fails; the outer catch turns that into
    // 503.
    auto lease = pool_.acquire();
    PgConnection& c = *lease;
    try {
      // All work runs in one transaction, and in_transaction rolls back and rethrows on any
      // exception, so a BadRequest raised midway leaves the database unchanged.
      return in_transaction(c, [&]() -> Response {
        // rpc/ routes skip the table lookup, and only GET, HEAD and POST may call functions.
        if (resource.rfind("rpc/", 0) == 0) {
          const std::string name(resource.substr(4));
          if (method != "GET" && method != "HEAD" && method != "POST") bad(405, "PGRST117", "Unsupported HTTP method: " + method);
          become(c, caller, request);
          return call_function(c, request, name);
        }
        const std::string table(resource);
        // An empty name, a name with a slash or a name with no matching relation answers 404
        // before become runs.
        if (table.empty() || table.find('/') != std::string::npos || !relation_exists(c, table)) {
          return Response::json(404, error_body("PGRST205", "Could not find the table 'public." + table + "' in the schema cache"));
        }
        become(c, caller, request);
        if (method == "GET" || method == "HEAD") return read_rows(c, request, table);
        if (method == "POST") return insert_rows(c, request, table);
        if (method == "PATCH") return update_rows(c, request, table);
        if (method == "DELETE") return delete_rows(c, request, table);
        bad(405, "PGRST117", "Unsupported HTTP method: " + method);
      });
    } catch (const PgError& e) {
      // SQL errors from the work get their status from status_of. The outer PgError catch is left
      // only for failures to get a connection.
      return pg_error_response(e, caller);
    }
  } catch (const BadRequest& b) {
    return Response::json(b.status, b.body);
  } catch (const PgError& e) {
    return Response::json(503, error_body("PGRST000", "Database client error. Retrying the connection.", &e.message));
  }
}

}  // namespace gateway
