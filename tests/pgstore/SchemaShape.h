#pragma once

// A store's schema in terms both kinds of store share, so that the SQLite and the PostgreSQL
// schema can be compared after each one's own upgrades.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace trv4::test {

struct ColumnShape {
    std::string name;
    std::string type;  // integer, text, real, boolean, timestamp; empty for a view's columns
    bool notNull = false;
    bool operator==(const ColumnShape&) const = default;
};

struct TableShape {
    bool view = false;
    std::vector<ColumnShape> columns;  // in their order
    std::vector<std::string> primaryKey;
    std::set<std::vector<std::string>> uniqueKeys;  // beside the primary key
    std::set<std::vector<std::string>> indexes;     // the others, by their columns
    std::set<std::string> foreignKeys;              // "(a, b) -> table (c, d)"
    // Per column, what its CHECK allows: the quoted texts, or the bounds when it has none.
    std::map<std::string, std::set<std::string>> checks;
};

using SchemaShape = std::map<std::string, TableShape>;  // by table or view name

// Every way the two schemas differ, one line each; none when they agree.
std::vector<std::string> SchemaDifferences(const SchemaShape& sqlite, const SchemaShape& postgres);

}  // namespace trv4::test
