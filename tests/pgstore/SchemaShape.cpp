/*
 * Turns two schema descriptions into readable lines, one for each difference found. Tables are
 * paired by name, and each pair is compared in turn by kind, columns, primary key and then the
 * parts kept as sets. The lines gather in a vector that the caller passes down, so nothing is kept
 * between calls. The two sides cannot be swapped: the first is SQLite's, and both the wording and
 * the rule for types depend on that.
 */
#include "SchemaShape.h"

#include <algorithm>

namespace trv4::test {
namespace {

// An empty result marks the first name, which gets no separator: a and b give "(a, b)", and an
// empty list gives "()".
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return "(" + out + ")";
}

std::string Shown(const std::vector<ColumnShape>& columns) {
    std::vector<std::string> shown;
    for (const ColumnShape& column : columns)
        shown.push_back(column.name + (column.type.empty() ? "" : " " + column.type) +
                        (column.notNull ? " not null" : ""));
    return Joined(shown);
}

// CompareSets picks one of these two by its item type. They must stand before it, because a
// template finds functions for std types only among those declared ahead of it.
std::string Shown(const std::string& text) {
    return text;
}
std::string Shown(const std::vector<std::string>& names) {
    return Joined(names);
}

// A column without a CHECK gives an empty set, so each value the other store allows is then
// reported as found only there.
std::set<std::string> Quoted(const std::map<std::string, std::set<std::string>>& checks,
                             const std::string& column) {
    std::set<std::string> quoted;
    if (const auto found = checks.find(column); found != checks.end())
        for (const std::string& allowed : found->second) quoted.insert("'" + allowed + "'");
    return quoted;
}

// SQLite has no type of time: it keeps a time as its text.
bool SameType(const std::string& sqlite, const std::string& postgres) {
    // The allowance runs one way: timestamp in SQLite against text in PostgreSQL still counts as a
    // difference.
    return sqlite == postgres || (sqlite == "text" && postgres == "timestamp");
}

bool SameColumns(const std::vector<ColumnShape>& sqlite, const std::vector<ColumnShape>& postgres) {
    // With both ends given, std::equal returns false for lists of different length instead of
    // reading past the shorter one.
    return std::equal(sqlite.begin(), sqlite.end(), postgres.begin(), postgres.end(),
                      [](const ColumnShape& a, const ColumnShape& b) {
                          // ColumnShape's own == would reject a text column against a timestamp
                          // one, so the fields are compared here.
                          return a.name == b.name && a.notNull == b.notNull &&
                                 SameType(a.type, b.type);
                      });
}

// Items have no identity beyond their value, so a changed one yields two lines: an index on (a)
// against one on (a, b) is reported once for each store.
template <typename Item>
void CompareSets(const std::string& what, const std::set<Item>& sqlite,
                 const std::set<Item>& postgres, std::vector<std::string>& out) {
    for (const Item& item : sqlite)
        if (!postgres.count(item)) out.push_back(what + " " + Shown(item) + ": only in SQLite");
    for (const Item& item : postgres)
        if (!sqlite.count(item)) out.push_back(what + " " + Shown(item) + ": only in PostgreSQL");
}

void CompareTables(const std::string& name, const TableShape& sqlite, const TableShape& postgres,
                   std::vector<std::string>& out) {
    const std::string at = (sqlite.view ? "view " : "table ") + name + ": ";
    // A view set against a table ends the comparison, since differences in columns and keys would
    // only follow from that one.
    if (sqlite.view != postgres.view) {
        out.push_back(at + (sqlite.view ? "a view in SQLite, a table in PostgreSQL"
                                        : "a table in SQLite, a view in PostgreSQL"));
        return;
    }
    if (!SameColumns(sqlite.columns, postgres.columns)) {
        // The same names in the same order: each column that differs; otherwise the orders.
        const bool sameNames =
            std::equal(sqlite.columns.begin(), sqlite.columns.end(), postgres.columns.begin(),
                       postgres.columns.end(),
                       [](const ColumnShape& a, const ColumnShape& b) { return a.name == b.name; });
        // Equal names imply equal lengths, so i is valid in both lists. When the names differ the
        // loop does not run, as columns at the same position need not belong together.
        for (std::size_t i = 0; sameNames && i < sqlite.columns.size(); ++i) {
            if (!SameColumns({sqlite.columns[i]}, {postgres.columns[i]}))
                out.push_back(at + "column " + Shown({sqlite.columns[i]}) + " in SQLite, " +
                              Shown({postgres.columns[i]}) + " in PostgreSQL");
        }
        if (!sameNames)
            out.push_back(at + "columns " + Shown(sqlite.columns) + " in SQLite, " +
                          Shown(postgres.columns) + " in PostgreSQL");
    }
    // Vectors compare in order, so a key on (a, b) differs from one on (b, a).
    if (sqlite.primaryKey != postgres.primaryKey)
        out.push_back(at + "primary key " + Joined(sqlite.primaryKey) + " in SQLite, " +
                      Joined(postgres.primaryKey) + " in PostgreSQL");
    // Collected without the table's name, which the last loop puts before each line.
    std::vector<std::string> keys;
    CompareSets("unique key", sqlite.uniqueKeys, postgres.uniqueKeys, keys);
    CompareSets("index on", sqlite.indexes, postgres.indexes, keys);
    CompareSets("foreign key", sqlite.foreignKeys, postgres.foreignKeys, keys);
    // The union of both sides, so that a CHECK present in just one store is compared too, and a
    // column in both is handled once.
    std::set<std::string> checked;
    for (const auto& [column, allowed] : sqlite.checks) checked.insert(column);
    for (const auto& [column, allowed] : postgres.checks) checked.insert(column);
    for (const std::string& column : checked) {
        CompareSets("CHECK of " + column + " allows", Quoted(sqlite.checks, column),
                    Quoted(postgres.checks, column), keys);
    }
    for (const std::string& key : keys) out.push_back(at + key);
}

}  // namespace

std::vector<std::string> SchemaDifferences(const SchemaShape& sqlite, const SchemaShape& postgres) {
    std::vector<std::string> out;
    for (const auto& [name, table] : sqlite) {
        const auto other = postgres.find(name);
        if (other == postgres.end())
            out.push_back((table.view ? "view " : "table ") + name + ": only in SQLite");
        else
            CompareTables(name, table, other->second, out);
    }
    // Tables in both stores were compared above; this pass adds those that SQLite lacks.
    for (const auto& [name, table] : postgres)
        if (!sqlite.count(name))
            out.push_back((table.view ? "view " : "table ") + name + ": only in PostgreSQL");
    return out;
}

}  // namespace trv4::test
