#include "PostgresSchemaShape.h"

#include <pqxx/pqxx>

#include "CheckLists.h"

namespace trv4::test {
namespace {

std::string CommonType(const std::string& type) {
    if (type == "integer" || type == "bigint" || type == "smallint") return "integer";
    if (type == "text" || type == "character varying" || type == "character") return "text";
    if (type == "double precision" || type == "real" || type == "numeric") return "real";
    if (type == "boolean") return "boolean";
    if (type.starts_with("timestamp")) return "timestamp";
    return "other " + type;
}

std::vector<std::string> Split(const std::string& names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        out.push_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The columns of an array of attribute numbers of a table, in the array's order.
std::string Columns(const std::string& numbers, const std::string& table) {
    return "(SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM unnest(" + numbers +
           ") WITH ORDINALITY AS k (attnum, n) JOIN pg_attribute AS a ON a.attrelid = " + table +
           " AND a.attnum = k.attnum)";
}

const std::string kOwnTable = "t.relname = $1 AND t.relnamespace = current_schema()::regnamespace";

void DescribeTable(pqxx::work& transaction, const std::string& name, TableShape& table) {
    const pqxx::result indexes = transaction.exec_params(
        "SELECT i.indisprimary, i.indisunique, " + Columns("i.indkey::int2[]", "i.indrelid") +
            " FROM pg_index AS i JOIN pg_class AS t ON t.oid = i.indrelid WHERE " + kOwnTable,
        name);
    for (const auto& index : indexes) {
        const std::vector<std::string> columns = Split(index[2].as<std::string>());
        if (index[0].as<bool>())
            table.primaryKey = columns;
        else
            (index[1].as<bool>() ? table.uniqueKeys : table.indexes).insert(columns);
    }

    const pqxx::result keys = transaction.exec_params(
        "SELECT f.relname, " + Columns("c.conkey", "c.conrelid") + ", " +
            Columns("c.confkey", "c.confrelid") +
            " FROM pg_constraint AS c JOIN pg_class AS t ON t.oid = c.conrelid "
            "JOIN pg_class AS f ON f.oid = c.confrelid WHERE c.contype = 'f' AND " +
            kOwnTable,
        name);
    for (const auto& key : keys) {
        const auto shown = [](const std::string& names) {
            std::string out;
            for (const std::string& column : Split(names))
                out += (out.empty() ? "" : ", ") + column;
            return "(" + out + ")";
        };
        table.foreignKeys.insert(shown(key[1].as<std::string>()) + " -> " +
                                 key[0].as<std::string>() + " " + shown(key[2].as<std::string>()));
    }

    const pqxx::result checks = transaction.exec_params(
        "SELECT pg_get_constraintdef(c.oid) FROM pg_constraint AS c "
        "JOIN pg_class AS t ON t.oid = c.conrelid WHERE c.contype = 'c' AND " +
            kOwnTable,
        name);
    for (const auto& row : checks) {
        for (const std::string& clause : CheckClauses(row[0].as<std::string>())) {
            const CheckList check = ParseCheck(clause);
            table.checks[check.column].insert(check.allowed.begin(), check.allowed.end());
        }
    }
}

}  // namespace

SchemaShape DescribePostgresSchema(const std::string& conninfo) {
    pqxx::connection connection(conninfo);
    pqxx::work transaction(connection);
    SchemaShape shape;
    const pqxx::result objects = transaction.exec(
        "SELECT table_name, table_type FROM information_schema.tables "
        "WHERE table_schema = current_schema()");
    for (const auto& object : objects) {
        const std::string name = object[0].as<std::string>();
        TableShape& table = shape[name];
        table.view = object[1].as<std::string>() == "VIEW";
        const pqxx::result columns = transaction.exec_params(
            "SELECT column_name, data_type, is_nullable FROM information_schema.columns "
            "WHERE table_schema = current_schema() AND table_name = $1 ORDER BY ordinal_position",
            name);
        for (const auto& column : columns) {
            table.columns.push_back({column[0].as<std::string>(),
                                     table.view ? "" : CommonType(column[1].as<std::string>()),
                                     !table.view && column[2].as<std::string>() == "NO"});
        }
        if (!table.view) DescribeTable(transaction, name, table);
    }
    return shape;
}

}  // namespace trv4::test
