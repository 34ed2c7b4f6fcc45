#include "SqliteSchemaShape.h"

#include <algorithm>
#include <cctype>

#include "CheckLists.h"
#include "store/SqliteDatabase.h"

namespace trv4::test {
namespace {

// By SQLite's rules of type affinity; a time is kept as its text.
std::string CommonType(std::string declared) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
    // The first match wins, so the order counts: VARCHAR(20) gives text, but a type containing
    // both INT and CHAR gives integer.
    if (has("BOOL")) return "boolean";
    if (has("INT")) return "integer";
    if (has("CHAR") || has("CLOB") || has("TEXT")) return "text";
    if (has("REAL") || has("FLOA") || has("DOUB")) return "real";
    // An unmatched type keeps its name, so that a difference shows it: BLOB becomes "other BLOB".
    return declared.empty() ? "" : "other " + declared;
}

// pk is a column's place in the key, counted from 1, and 0 outside it. PRIMARY KEY (b, a)
// therefore gives b, a, whatever the order in the table; without a key the list is empty.
std::vector<std::string> PrimaryKey(SqliteDatabase& db, const std::string& table) {
    SqliteStatement columns(db, "SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk");
    columns.Bind(1, table);
    std::vector<std::string> key;
    while (columns.Step()) key.push_back(columns.Text(0));
    return key;
}

std::vector<std::string> IndexColumns(SqliteDatabase& db, const std::string& index) {
    // seqno is the column's rank within the index, which matters because (a, b) and (b, a) are
    // different indexes.
    SqliteStatement columns(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    columns.Bind(1, index);
    std::vector<std::string> names;
    while (columns.Step()) names.push_back(columns.Text(0));
    return names;
}

void DescribeTable(SqliteDatabase& db, const std::string& name, const std::string& sql,
                   TableShape& table) {
    table.primaryKey = PrimaryKey(db, name);
    // A key column cannot be NULL in a table without rowid, nor as the rowid itself.
    const bool withoutRowid = sql.find("WITHOUT ROWID") != std::string::npos;
    for (ColumnShape& column : table.columns) {
        const bool inKey = std::find(table.primaryKey.begin(), table.primaryKey.end(),
                                     column.name) != table.primaryKey.end();
        // Only a key of one column can stand for the rowid. In an ordinary table with a longer
        // key, an integer key column may hold NULL and keeps its declared notNull.
        const bool rowid = table.primaryKey.size() == 1 && column.type == "integer";
        if (inKey && (withoutRowid || rowid)) column.notNull = true;
    }

    SqliteStatement indexes(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?)");
    indexes.Bind(1, name);
    while (indexes.Step()) {
        // The primary key's own index is already told by primaryKey and would otherwise appear
        // again as a unique key.
        if (indexes.Text(2) == "pk") continue;
        // A UNIQUE constraint and a unique index land in the same set. Names are dropped, so two
        // indexes on the same columns count as one.
        auto& into = indexes.Integer(1) != 0 ? table.uniqueKeys : table.indexes;
        into.insert(IndexColumns(db, indexes.Text(0)));
    }

    // Each row is one column pair, and rows with the same id form one foreign key; the ordering
    // keeps them together and in sequence.
    SqliteStatement keys(db,
                         "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?) "
                         "ORDER BY id, seq");
    keys.Bind(1, name);
    // Ids start at 0, so -1 means that no key has been read and makes the first flush do nothing.
    long long current = -1;
    std::string parent;
    std::vector<std::string> from, to;
    const auto flush = [&] {
        if (current < 0) return;
        // REFERENCES t without columns: t's primary key.
        if (std::all_of(to.begin(), to.end(), [](const std::string& c) { return c.empty(); }))
            to = PrimaryKey(db, parent);
        // Rows a to c and b to d with parent t become "(a, b) -> t (c, d)".
        std::string shown = "(";
        for (std::size_t i = 0; i < from.size(); ++i) shown += (i ? ", " : "") + from[i];
        shown += ") -> " + parent + " (";
        for (std::size_t i = 0; i < to.size(); ++i) shown += (i ? ", " : "") + to[i];
        table.foreignKeys.insert(shown + ")");
    };
    while (keys.Step()) {
        if (keys.Integer(0) != current) {
            // The finished key must be written out before parent, from and to are overwritten for
            // the next one.
            flush();
            current = keys.Integer(0);
            parent = keys.Text(1);
            from.clear();
            to.clear();
        }
        from.push_back(keys.Text(2));
        to.push_back(keys.Text(3));
    }
    // No further row follows the last key to trigger its flush, so it would be lost without this
    // call.
    flush();

    for (const std::string& clause : CheckClauses(sql)) {
        const CheckList check = ParseCheck(clause);
        // Several CHECKs on one column merge into a single set.
        table.checks[check.column].insert(check.allowed.begin(), check.allowed.end());
    }
}

}  // namespace

SchemaShape DescribeSqliteSchema(const std::string& path) {
    SqliteDatabase db(path, 10'000);
    SchemaShape shape;
    // SQLite's internal tables, such as sqlite_sequence, are left out.
    SqliteStatement objects(db,
                            "SELECT name, type, sql FROM sqlite_schema "
                            "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'");
    while (objects.Step()) {
        const std::string name = objects.Text(0);
        TableShape& table = shape[name];
        table.view = objects.Text(1) == "view";
        SqliteStatement columns(db,
                                "SELECT name, type, \"notnull\" FROM pragma_table_info(?) "
                                "ORDER BY cid");
        columns.Bind(1, name);
        while (columns.Step()) {
            // A view's column types are guessed differently by each: its names are compared.
            table.columns.push_back({columns.Text(0), table.view ? "" : CommonType(columns.Text(1)),
                                     !table.view && columns.Integer(2) != 0});
        }
        // Comes after the columns are read, since it changes them; views have no keys to describe.
        if (!table.view) DescribeTable(db, name, objects.Text(2), table);
    }
    return shape;
}

}  // namespace trv4::test
