#pragma once

// The CHECK clauses of a schema's text, as SQLite keeps a table's statement and PostgreSQL
// shows a constraint (pg_get_constraintdef), and what each allows.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trv4::test {

// The text inside each CHECK (...) of the statement, quotes respected.
std::vector<std::string> CheckClauses(std::string_view statement);

struct CheckList {
    std::string column;             // the first name in the clause
    std::set<std::string> allowed;  // its quoted texts; when it has none, its numbers
};

// "result IN ('a', 'b')" and "((result = ANY (ARRAY['a'::text, 'b'::text])))" both give
// result {a, b}; "archive BETWEEN 0 AND 3" and "((archive >= 0) AND (archive <= 3))" archive
// {0, 3}.
CheckList ParseCheck(std::string_view clause);

}  // namespace trv4::test
