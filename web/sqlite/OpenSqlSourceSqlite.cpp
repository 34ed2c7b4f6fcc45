#include "web/SqlSource.h"

namespace trv4::web {

// This build has no PostgreSQL: a list naming one is refused by the list's own check first.
std::unique_ptr<SqlSource> OpenSqlSource(const std::string& store) {
    return OpenSqliteSource(store);
}

}  // namespace trv4::web
